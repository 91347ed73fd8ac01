// The pending error inside a failure path.
//
// A failure path is a catch (...) block; PendingError() names the error that
// brought the procedure there, in the one form the component reasons about:
// the raised automation error itself, exhausted memory as error 7 (Out of
// memory), anything else as error 440 (Automation error) with its text.
#pragma once

#include "automation/error.h"

namespace tqhyjz::engine {

// Call only inside a catch block.
automation::Error PendingError();

}  // namespace tqhyjz::engine
