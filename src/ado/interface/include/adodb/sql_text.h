// Values and names written into a Transact-SQL statement text. Every layer
// that composes a statement (the ADO objects, the component) quotes through
// these two, so the rule that keeps a value one literal and a name one
// identifier is written once. Header only.
#pragma once

#include "automation/text.h"

namespace adodb {

// `value` as a text literal: between single quotes, every ' inside doubled,
// so that no value can end the literal early. ("it's" gives 'it''s'.)
inline automation::Text QuoteLiteral(const automation::Text& value) {
  return u"'" + value.Replace(u"'", u"''") + u"'";
}

// `name` as a bracketed identifier: between [ and ], every ] inside doubled,
// so that no name can end the identifier early. ("a]b" gives [a]]b].)
inline automation::Text QuoteName(const automation::Text& name) {
  return u"[" + name.Replace(u"]", u"]]") + u"]";
}

}  // namespace adodb
