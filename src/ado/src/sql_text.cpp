// Quoting of Transact-SQL literals and names (ado/sql_text.h).
#include "ado/sql_text.h"

namespace ado {

using automation::Text;

Text QuoteLiteral(const Text& value) { return u"'" + value.Replace(u"'", u"''") + u"'"; }

Text QuoteName(const Text& name) { return u"[" + name.Replace(u"]", u"]]") + u"]"; }

}  // namespace ado
