// The class registry: automation names (program ids) and class ids mapped to
// class factories, and CreateObject.
//
// A class comes either from a registered shared library (loaded with dlopen
// and reached through its exported DllGetClassObject) or from a class that
// the host registers in its own process. Library registrations are kept in a
// registry file (see RegistryFilePath) so that they outlive the process, as
// an installer's registration does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "automation/object.h"
#include "automation/text.h"

namespace automation {

// IClassFactory's interface id.
inline constexpr Guid kIidClassFactory{0x00000001, 0x0000, 0x0000,
                                       {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class ClassFactory : public Object {
 public:
  static constexpr Guid kIid = kIidClassFactory;
  // A new instance, or raises the error that prevented it.
  virtual Ref<Object> CreateInstance() = 0;
  void* QueryInterface(const Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<ClassFactory*>(this);
    return Object::QueryInterface(iid);
  }
};

// Result codes of the library exports (HRESULT values).
using HResult = std::int32_t;
inline constexpr HResult kS_OK = 0;
inline constexpr HResult kS_FALSE = 1;
inline constexpr HResult kE_FAIL = static_cast<HResult>(0x80004005u);
inline constexpr HResult kE_NOINTERFACE = static_cast<HResult>(0x80004002u);
inline constexpr HResult kE_POINTER = static_cast<HResult>(0x80004003u);
inline constexpr HResult kCLASS_E_CLASSNOTAVAILABLE = static_cast<HResult>(0x80040111u);
inline constexpr HResult kSELFREG_E_CLASS = static_cast<HResult>(0x80040201u);

// Signatures of the four exports of an in-process server library.
extern "C" {
using DllGetClassObjectFn = HResult (*)(const Guid* clsid, const Guid* iid, void** out);
using DllCanUnloadNowFn = HResult (*)();
using DllRegisterServerFn = HResult (*)();
using DllUnregisterServerFn = HResult (*)();
}

// One class registration as the registry file keeps it.
struct ClassRegistration {
  Text prog_id;
  Guid clsid;
  std::string library;  // absolute path of the shared library
};

// Path of the registry file: $TQ_AUTOMATION_REGISTRY when set, else
// $XDG_CONFIG_HOME/tqhyjz/registry (or ~/.config/tqhyjz/registry).
std::string RegistryFilePath();

// Adds (or replaces) a library registration in the registry file.
void RegisterLibraryClass(const ClassRegistration& reg);
// Removes the registration of `clsid`; returns false when none was there.
bool UnregisterLibraryClass(const Guid& clsid);
// All registrations in the file.
std::vector<ClassRegistration> ListLibraryClasses();

// Registers a class that lives in this process (no library). It takes
// precedence over library registrations of the same name or class id.
void RegisterLocalClass(const Text& prog_id, const Guid& clsid, Ref<ClassFactory> factory);
void UnregisterLocalClass(const Guid& clsid);

// The class id registered for `prog_id` (compared without regard to case).
std::optional<Guid> ClassIdFromProgId(const Text& prog_id);

// Creates an object of the class registered under `prog_id`. Raises 429
// ("ActiveX component can't create object: <prog_id>") when the name is not
// registered or the library cannot be loaded or answer.
Ref<Object> CreateObject(const Text& prog_id);
Ref<Object> CreateObject(const Guid& clsid);

// Typed form: CreateObject then QueryInterface; raises 13 (Type mismatch)
// when the object does not implement I.
template <class I>
Ref<I> CreateObjectAs(const Text& prog_id);

}  // namespace automation

#include "automation/error.h"

template <class I>
automation::Ref<I> automation::CreateObjectAs(const Text& prog_id) {
  Ref<I> typed = QueryRef<I>(CreateObject(prog_id));
  if (!typed) Raise(kErrTypeMismatch);
  return typed;
}
