// The test object's class id and member ids, shared by the server and the
// client that calls it early through its ids.
#pragma once

#include "automation/dispatch.h"
#include "automation/object.h"

namespace probe {

inline constexpr automation::Guid kClsid{
    0x5C0A6E21, 0x7B3D, 0x4F0E, {0x9D, 0x52, 0x1A, 0x8C, 0x3E, 0x7F, 0x9B, 0x40}};

// Member ids, in the order of the members.
enum : automation::DispId {
  kEcho = 1,
  kAppend,
  kIncrement,
  kCallBack,
  kFail,
  kIsMissing,
  kInstances,
  kName
};

}  // namespace probe
