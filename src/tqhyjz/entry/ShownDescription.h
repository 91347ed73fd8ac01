// How an error's description may be shown and logged.
#pragma once

#include "automation/error.h"
#include "automation/text.h"

namespace tqhyjz {

// The description of `error` as it may be shown and logged: unchanged,
// except that the values of PWD= and Password= are masked, since a
// description from a failed Open may quote the connection string.
automation::Text ShownDescription(const automation::Error& error);

}  // namespace tqhyjz
