// The words that the server's grammar reserves. A column of such a name
// must be bracketed in a statement even though its letters are plain.
#pragma once

#include "automation/text.h"

namespace tqhyjz {

// True when `name` is one of the reserved words, in any case of its ASCII
// letters.
bool IsReservedWord(const automation::Text& name);

}  // namespace tqhyjz
