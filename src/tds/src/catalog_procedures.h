// The catalogue procedures sp_tables and sp_columns, which drivers and
// tools call to list tables and columns: answered by the front end from the
// embedded server's INFORMATION_SCHEMA views, with SQL Server's result
// columns. Reached by RPC (rpc.cpp) and by EXEC in a batch (batch.cpp).
#pragma once

#include <string_view>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/text.h"
#include "automation/variant.h"
#include "session.h"

namespace tds {

// An argument of a procedure call: by name (with its '@'), or by position
// when the name is empty.
struct ProcedureArgument {
  automation::Text name;
  automation::Variant value;
};

// True for "sp_tables" and "sp_columns" (lower case, without a schema).
bool IsCatalogProcedure(std::u16string_view name);

// The result set of the catalogue procedure `name`; raises
// automation::Error for an argument it does not take, a required one
// missing, or another database's qualifier.
ado::ResultSet RunCatalogProcedure(Session& session, std::u16string_view name,
                                   const std::vector<ProcedureArgument>& arguments);

}  // namespace tds
