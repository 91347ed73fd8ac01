// The ODBC provider: ADO connection strings of a SQL Server's OLE DB
// providers, answered through an ODBC driver manager (unixODBC on Linux,
// odbc32 on Windows: src/odbc/src/driver.h says what differs).
//
// RegisterProvider() registers it under "SQLOLEDB", "MSOLEDBSQL",
// "MSOLEDBSQL19" and "SQLNCLI11", the names the suite's connection strings
// give for SQL Server. Statements go to the server unchanged; texts travel
// as UTF-16 through the wide ODBC calls.
//
// Connection-string keys: "Data Source" (host, host,port or host\instance),
// "Initial Catalog", "User ID", "Password"/"PWD", "Connect Timeout"
// (seconds to wait for the login; 15 by default, 0 for no limit), "Lock
// Timeout" (seconds; sent as SET LOCK_TIMEOUT), "Driver" (an ODBC driver's
// registered name or library path; FreeTDS's by default); "Persist Security
// Info", "Application Name" and "Workstation ID" are accepted and not used.
// Any other key is refused. "Integrated Security" is refused when true:
// this platform has no integrated login.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "ado/provider_interface.h"
#include "automation/export.h"
#include "automation/text.h"

namespace odbc TQ_API {

void RegisterProvider();

// The keys the provider takes (ado::Provider::Keys).
std::span<const ado::ConnectionKey> ConnectionKeys();

// The checks of ado::Provider::CheckValues: what OdbcConnectionString
// refuses, and a Driver that is neither registered with the driver manager
// nor the path of a file.
void CheckValues(const ado::ConnectionString& props);

// The ODBC connection string that an ADO connection string becomes (exposed
// for tests; the password is part of it). Raises automation::Error with a
// description that names the offending key.
std::u16string OdbcConnectionString(const ado::ConnectionString& props);

// The driver used when the connection string names none: FreeTDS's, by its
// registered name when the driver manager knows it, else by the path of its
// library. Empty when neither is found.
std::u16string DefaultDriver();

// A server message without the driver's "[vendor][driver]..." prefixes.
std::u16string StripDriverPrefixes(std::u16string_view message);

}  // namespace odbc
