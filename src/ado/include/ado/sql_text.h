// Values and names written into a Transact-SQL statement text. Every layer
// that composes a statement (the ADO objects, the component) quotes through
// these two, so the rule that keeps a value one literal and a name one
// identifier is written once.
#pragma once

#include "automation/text.h"

namespace ado {

// `value` as a text literal: between single quotes, every ' inside doubled,
// so that no value can end the literal early. ("it's" gives 'it''s'.)
automation::Text QuoteLiteral(const automation::Text& value);

// `name` as a bracketed identifier: between [ and ], every ] inside doubled,
// so that no name can end the identifier early. ("a]b" gives [a]]b].)
automation::Text QuoteName(const automation::Text& name);

}  // namespace ado
