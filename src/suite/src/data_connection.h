// The suite's data access: DataConnection and DataRecordset over one ADO
// connection. Suite-internal; the component sees only host/DataConnection.h.
#pragma once

#include "automation/object.h"
#include "host/DataConnection.h"

namespace suite::internal {

// A new, closed DataConnection (the class "TQSuite.DataConnection"). Its
// first Open in the process registers the embedded server's provider.
automation::Ref<tqhyjz::host::DataConnection> NewDataConnection();

}  // namespace suite::internal
