// The automation error that a call raises, for tests that check the number
// and the description rather than only that something was thrown.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "automation/error.h"

namespace tqtest {

// The error that `call` raises; fails the test when it raises none.
inline automation::Error RaisedBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const automation::Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error was raised";
  return automation::Error(0, automation::Text());
}

}  // namespace tqtest
