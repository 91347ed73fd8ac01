// The error paths' view of a failure.
//
// Inside the component every failure is an automation::Error. A C++
// exception of another kind that reaches an error path (memory exhausted in
// the standard library, say) is treated as the platform error it stands
// for, so that each error path sees one number and one description.
#pragma once

#include "automation/error.h"
#include "automation/text.h"

namespace tqhyjz {

// The exception being handled, as an automation error: itself when it is
// one; 7 (Out of memory) for std::bad_alloc; 440 (Automation error) with the
// exception's own text for any other std::exception, and with the standard
// description for anything else. Call only inside a catch block.
automation::Error CaughtError();

// The description of `error` as it may be shown and logged: unchanged,
// except that the values of PWD= and Password= are masked, since a
// description from a failed Open may quote the connection string.
automation::Text ShownDescription(const automation::Error& error);

}  // namespace tqhyjz
