// Quoting of values and names in Transact-SQL statement texts: the rule
// lives with the ADO interfaces (adodb/sql_text.h), so that a caller that
// links no ADO implementation quotes the same way.
#pragma once

#include "adodb/sql_text.h"
#include "automation/export.h"

namespace ado TQ_API {

using adodb::QuoteLiteral;
using adodb::QuoteName;

}  // namespace ado
