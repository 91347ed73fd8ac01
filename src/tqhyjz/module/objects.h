// The library's count of live objects, which DllCanUnloadNow reads. Part of
// the component's bottom floor (module/), which every folder may include.
//
// Every object whose code lives in libtqhyjz.so (the creatable classes and
// their class factories) holds one ModuleObject member for as long as it
// exists, so that the library is not unloaded while a caller still holds
// such an object. The count is process-wide (objects may be released on any
// thread) and never negative.
#pragma once

#include <cstdint>

namespace tqhyjz {

// Adds one live object (or host lock) to the library's count.
void LockModule() noexcept;
// Removes one; pairs with LockModule.
void UnlockModule() noexcept;
// The number of live objects and locks now.
std::int64_t LiveObjects() noexcept;

// Counts its owner as a live object of the library from construction to
// destruction. A copy counts again, so an owner may be copied freely.
class ModuleObject {
 public:
  ModuleObject() noexcept { LockModule(); }
  ModuleObject(const ModuleObject&) noexcept { LockModule(); }
  ModuleObject& operator=(const ModuleObject&) noexcept { return *this; }
  ~ModuleObject() { UnlockModule(); }
};

}  // namespace tqhyjz
