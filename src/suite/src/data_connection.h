// The suite's data access: DataConnection and DataRecordset over one ADO
// connection. Suite-internal; the component sees only host/DataConnection.h.
#pragma once

#include "automation/object.h"
#include "host/DataConnection.h"

namespace suite::internal {

// A new, closed DataConnection (the class "TQSuite.DataConnection"). The
// provider its connection string names must have been registered by the
// program.
automation::Ref<tqhyjz::host::DataConnection> NewDataConnection();

}  // namespace suite::internal
