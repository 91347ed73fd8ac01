// What the ODBC provider asks of its platform: which SQL Server driver a
// connection string without Driver= gets. posix/driver.cpp answers for
// unixODBC and FreeTDS, windows/driver.cpp for Windows' odbc32 and the
// machine's SQL Server drivers. Not installed.
#pragma once

#include <string>

namespace odbc {

inline constexpr const char16_t* kFreeTdsName = u"FreeTDS";

// Whether `driver` (a registered name or a library path) is FreeTDS's driver,
// whose connection strings differ (its braces, its port key, its TDS version).
bool IsFreeTds(const std::u16string& driver);

// Whether the driver manager knows a driver registered as `wanted`.
bool DriverRegistered(const std::u16string& wanted);

// Where a user of this platform sees the drivers that are registered, for
// the refusal of a Driver= that is not: a command or a tool's place.
const char16_t* RegisteredDriversHint();

}  // namespace odbc
