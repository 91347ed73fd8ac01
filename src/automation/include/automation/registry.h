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

#include "automation/export.h"
#include "automation/object.h"
#include "automation/text.h"

namespace automation TQ_API {

// IClassFactory's interface id.
inline constexpr Guid kIidClassFactory{
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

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
inline constexpr HResult kE_OUTOFMEMORY = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kE_UNEXPECTED = static_cast<HResult>(0x8000FFFFu);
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

// The current user's home folder: an absolute $HOME, else the password
// database's; nullopt when neither gives an absolute folder.
std::optional<std::string> HomeFolder();

// The current (effective) user's name in the password database, else
// "uid N".
std::string UserName();

// Path of the registry file: $TQ_AUTOMATION_REGISTRY when set, else
// $XDG_CONFIG_HOME/tqhyjz/registry when that is absolute, else
// ~/.config/tqhyjz/registry with ~ from an absolute $HOME or, failing
// that, the password database (raises 53 when neither gives a folder).
//
// The file is UTF-8 text, one record a line, fields separated by one TAB;
// empty lines and lines that begin with '#' are comments. Records:
//   class<TAB>prog id<TAB>{class id}<TAB>library path
//   typelib<TAB>name<TAB>{library id}<TAB>major.minor<TAB>library path
//          <TAB>referenced type library names, separated by ','
//   interface<TAB>{library id}<TAB>name<TAB>{interface id}
//          <TAB>members as name=0xDISPID, separated by ','
// A class id and a prog id (without regard to case) appear at most once; an
// interface line belongs to the type library with that library id. Lines of
// any other kind are kept unchanged when the file is rewritten. Each change
// rewrites the whole file to a temporary file in the same directory and
// renames it over the old one, under an advisory lock on "<path>.lock", so a
// reader never sees half a file and concurrent writers do not lose records.
// A known record with the wrong number of fields or a bad id raises 5 naming
// the file and the line.
//
// Folders are created 0700 and the file 0600 whatever the umask. Every
// function below that reads or changes the file raises 70 naming the path
// and the reason when the file or a folder above it belongs to someone
// other than the current user and root, is writable by its group or by
// others (a sticky folder passes except as the file's own), or is not a
// regular file; a symbolic link is followed to a target that must pass the
// same checks. Libraries are held to the same rules before they are loaded.
std::string RegistryFilePath();

// Adds a library registration to the registry file. An earlier record with
// the same class id or the same prog id is replaced, so registering twice
// leaves one record. Raises 5 for an empty prog id or a field holding a TAB
// or a line break.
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

// Creates an object of the class registered under `prog_id`: classes of
// this process first, then the registry file. A library is loaded once
// (dlopen with RTLD_NOW | RTLD_LOCAL) and stays loaded until
// FreeUnusedLibraries; its DllGetClassObject is asked for the class factory
// (kIidClassFactory) and hands over one reference of its own, which the
// caller adopts. Raises 429 ("ActiveX component can't create object:
// <prog_id>") when the name is not registered; when the library cannot be
// loaded or does not answer, the description goes on with the reason (the
// loader's message or the result code). Errors raised by the factory's
// CreateInstance pass through unchanged.
Ref<Object> CreateObject(const Text& prog_id);
Ref<Object> CreateObject(const Guid& clsid);

// Asks each loaded library's DllCanUnloadNow and unloads those that answer
// S_OK (and those without the export stay loaded). Returns how many were
// unloaded.
int FreeUnusedLibraries();

// Loads the library at `path` and calls its DllRegisterServer or
// DllUnregisterServer. Raises 53 when there is no such file, 429 when it
// cannot be loaded (with the loader's message), 438 when the
// export is missing, and 440 (Automation error) naming the library and the
// result code when the export answers anything but S_OK. Raises 70 before
// loading anything when the registry file or the library is refused (see
// RegistryFilePath).
void RegisterServerFromLibrary(const std::string& path);
void UnregisterServerFromLibrary(const std::string& path);

// The absolute path of the shared library (or program) that contains
// `address`, e.g. the address of one of its own functions; what a
// library's DllRegisterServer records as its file. Raises 53 when the loader
// knows no file for it.
std::string LibraryPathOf(const void* address);

// A type library as the registry file keeps it: its interfaces with their
// member ids, and the names of the type libraries it refers to.
struct InterfaceRegistration {
  Text name;
  Guid iid;
  struct Member {
    Text name;
    std::int32_t dispid;
    friend bool operator==(const Member&, const Member&) = default;
  };
  std::vector<Member> members;
  friend bool operator==(const InterfaceRegistration&, const InterfaceRegistration&) = default;
};
struct TypeLibRegistration {
  Text name;
  Guid libid;
  int major = 0;
  int minor = 0;
  std::string library;           // absolute path of the file that holds the library
  std::vector<Text> references;  // names of referenced type libraries
  std::vector<InterfaceRegistration> interfaces;
  friend bool operator==(const TypeLibRegistration&, const TypeLibRegistration&) = default;
};

// Adds a type library with its interfaces; an earlier record with the same
// library id, or the same name and version, is replaced together with its
// interfaces. Raises 5 for an empty name, or a name that holds a TAB, a
// line break, ',' or '='.
void RegisterTypeLibrary(const TypeLibRegistration& reg);
// Removes the type library `libid` and its interfaces; false when absent.
bool UnregisterTypeLibrary(const Guid& libid);
std::vector<TypeLibRegistration> ListTypeLibraries();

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

#include "automation/dispatch.h"

namespace automation TQ_API {

// The interface `name` (`iid`) as a type library records it, from the
// member table its Dispatch answers from: the names and ids in the table's
// order, a property's put entry not counted again.
template <class T>
InterfaceRegistration DescribeInterface(const Text& name, const Guid& iid,
                                        const DispatchTable<T>& table) {
  InterfaceRegistration out{name, iid, {}};
  for (const auto& m : table.Members())
    if (m.kind != InvokeKind::kPropertyPut) out.members.push_back({m.name, m.id});
  return out;
}

}  // namespace automation
