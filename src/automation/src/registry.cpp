// The class registry: local classes, create by name, the loaded libraries
// and the server exports, over the platform's class store and library
// loader (class_store.h).

#include "automation/registry.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "automation/error.h"
#include "class_store.h"

namespace automation {

namespace detail {

// Makes `path` absolute against the current folder and folds "." and ".." by text alone, so the
// file need not exist and symbolic links stay unresolved: from /srv, "lib/../x.so" becomes
// "/srv/x.so". If the absolute form cannot be worked out, the path comes back as given and nothing
// is raised.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

}  // namespace detail

namespace {

namespace fs = std::filesystem;

// A class served by a factory inside this process. RegisterLocalClass keeps both the prog id
// (ignoring case) and the class id unique in the list, so a lookup by either one matches at most
// one entry.
struct LocalClass {
  Text prog_id;
  Guid clsid;
  Ref<ClassFactory> factory;
};

// A library held open by this process. `path` is compared as plain text when a library is asked
// for again, so callers should pass the same absolute form each time.
struct LoadedLibrary {
  std::string path;
  void* handle;
};

// `mu` guards both lists. Hold it for every read or change of them, and copy out what is needed
// before running a factory.
struct State {
  std::mutex mu;
  std::vector<LocalClass> local;
  std::vector<LoadedLibrary> libraries;
};

State& GlobalState() {
  // Never destroyed: library handles and factories may be used by static
  // destructors of other libraries.
  static State* state = new State;
  return *state;
}

Text CannotCreate(const Text& name) { return Describe(kErrCannotCreate) + ": " + name; }

// Loads each path once; the handle stays until FreeUnusedLibraries.
// Returns nullptr and sets *error to the loader's message on failure;
// raises 70 naming the library for one that the loader refuses.
void* LoadServerLibrary(const std::string& path, std::string* error) {
  State& st = GlobalState();
  // The lock covers the search and the load together, so two threads that ask for the same path
  // cannot both load it and add two entries.
  std::lock_guard<std::mutex> lock(st.mu);
  for (const auto& lib : st.libraries)
    if (lib.path == path) return lib.handle;
  void* handle = detail::PlatformLibraryLoader().Load(path, error);
  if (handle == nullptr) return nullptr;
  st.libraries.push_back({path, handle});
  return handle;
}

std::string HResultText(HResult hr) {
  char buf[16];
  // The cast makes a negative code print as its eight hex digits: -2147467259 gives 0x80004005.
  // That is ten characters and the terminator, which fit in `buf`.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<std::uint32_t>(hr));
  return buf;
}

// Makes an object of a registered class. The platform's store may create it itself; only when it
// returns null is the library loaded, asked for its class factory, and the factory asked for the
// object. Each failure is raised as kErrCannotCreate with `name` and, where known, the cause.
Ref<Object> CreateFromLibrary(const ClassRegistration& reg, const Text& name) {
  if (Ref<Object> made = detail::PlatformClassStore().Create(reg)) return made;
  std::string error;
  void* handle = nullptr;
  // A refusal by the loader arrives as an exception, a plain load failure as nullptr with a
  // message. Both end as the same error for the caller, with the original text in brackets.
  try {
    handle = LoadServerLibrary(reg.library, &error);
  } catch (const Error& refused) {
    Raise(kErrCannotCreate, CannotCreate(name) + " (" + refused.Description() + ")");
  }
  if (handle == nullptr)
    Raise(kErrCannotCreate,
          CannotCreate(name) + Text(" (cannot load " + reg.library + ": " + error + ")"));
  void* sym = detail::PlatformLibraryLoader().Symbol(handle, "DllGetClassObject");
  if (sym == nullptr)
    Raise(kErrCannotCreate,
          CannotCreate(name) + Text(" (" + reg.library + " does not export DllGetClassObject)"));
  auto get_class_object = reinterpret_cast<DllGetClassObjectFn>(sym);
  void* out = nullptr;
  const HResult hr = get_class_object(&reg.clsid, &kIidClassFactory, &out);
  // A success code with a null pointer counts as a failure too, since the pointer is used as a
  // factory right below.
  if (hr != kS_OK || out == nullptr)
    Raise(kErrCannotCreate, CannotCreate(name) + Text(" (DllGetClassObject of " + reg.library +
                                                      " answered " + HResultText(hr) + ")"));
  // The library handed over one reference of ours.
  Ref<ClassFactory> factory = Ref<ClassFactory>::Adopt(static_cast<ClassFactory*>(out));
  Ref<Object> obj = factory->CreateInstance();
  if (!obj) Raise(kErrCannotCreate, CannotCreate(name));
  return obj;
}

// Finds a local factory by prog id or class id; a null argument takes no part in the match. The
// result is a reference of its own, so the factory outlives a concurrent unregistration and the
// caller can run it after the lock is given up.
Ref<ClassFactory> FindLocal(const Text* prog_id, const Guid* clsid) {
  State& st = GlobalState();
  std::lock_guard<std::mutex> lock(st.mu);
  for (const auto& c : st.local)
    if ((prog_id && c.prog_id.EqualsNoCase(*prog_id)) || (clsid && c.clsid == *clsid))
      return c.factory;
  return {};
}

// Runs a library's registration export, which takes no arguments and answers with a result code.
// The library stays loaded afterwards, until FreeUnusedLibraries finds that it can go.
void CallServerExport(const std::string& path, const char* export_name) {
  std::error_code ec;
  if (!fs::exists(path, ec)) Raise(kErrFileNotFound, Text("File not found: " + path));
  // The export swallows the registry's own error into a result code: find
  // out first whether the registry file can be changed at all, so that the
  // caller learns what is wrong with it.
  detail::PlatformClassStore().RequireChangeable();
  const std::string abs = detail::AbsolutePath(path);
  std::string error;
  void* handle = LoadServerLibrary(abs, &error);
  if (handle == nullptr) Raise(kErrCannotCreate, Text("Cannot load " + abs + ": " + error));
  void* sym = detail::PlatformLibraryLoader().Symbol(handle, export_name);
  if (sym == nullptr) Raise(kErrNoSuchMember, Text(abs + " does not export " + export_name));
  // Both exports, for registering and for unregistering, are called through this one function
  // type.
  const HResult hr = reinterpret_cast<DllRegisterServerFn>(sym)();
  if (hr != kS_OK)
    Raise(kErrAutomation,
          Text(std::string(export_name) + " of " + abs + " failed with " + HResultText(hr)));
}

}  // namespace

void RegisterLibraryClass(const ClassRegistration& reg) { detail::PlatformClassStore().AddClass(reg); }

bool UnregisterLibraryClass(const Guid& clsid) {
  return detail::PlatformClassStore().RemoveClass(clsid);
}

std::vector<ClassRegistration> ListLibraryClasses() {
  return detail::PlatformClassStore().Classes();
}

void RegisterTypeLibrary(const TypeLibRegistration& reg) {
  detail::PlatformClassStore().AddTypeLibrary(reg);
}

bool UnregisterTypeLibrary(const Guid& libid) {
  return detail::PlatformClassStore().RemoveTypeLibrary(libid);
}

std::vector<TypeLibRegistration> ListTypeLibraries() {
  return detail::PlatformClassStore().TypeLibraries();
}

// Adds a local class and replaces every entry that shares its class id or its prog id. With A/1
// and B/2 registered, adding A/2 drops both, which keeps each key unique.
void RegisterLocalClass(const Text& prog_id, const Guid& clsid, Ref<ClassFactory> factory) {
  if (prog_id.IsEmpty() || !factory)
    Raise(kErrInvalidCall, "A local class needs a prog id and a factory");
  std::vector<LocalClass> dropped;  // released after the lock, as above
  State& st = GlobalState();
  std::lock_guard<std::mutex> lock(st.mu);
  // Entries to keep move to the front in their old order; `it` marks the first one to drop.
  auto it = std::stable_partition(st.local.begin(), st.local.end(), [&](const LocalClass& c) {
    return c.clsid != clsid && !c.prog_id.EqualsNoCase(prog_id);
  });
  std::move(it, st.local.end(), std::back_inserter(dropped));
  st.local.erase(it, st.local.end());
  st.local.push_back({prog_id, clsid, std::move(factory)});
}

void UnregisterLocalClass(const Guid& clsid) {
  // Factories are released after the lock is given up: a factory's
  // destructor may itself use the registry.
  std::vector<LocalClass> dropped;
  State& st = GlobalState();
  std::lock_guard<std::mutex> lock(st.mu);
  auto it = std::stable_partition(st.local.begin(), st.local.end(),
                                  [&](const LocalClass& c) { return c.clsid != clsid; });
  std::move(it, st.local.end(), std::back_inserter(dropped));
  st.local.erase(it, st.local.end());
}

std::optional<Guid> ClassIdFromProgId(const Text& prog_id) {
  {
    // This block ends before the store is asked, so the lock is not held while the store looks the
    // class up. A local class hides a stored one of the same prog id.
    State& st = GlobalState();
    std::lock_guard<std::mutex> lock(st.mu);
    for (const auto& c : st.local)
      if (c.prog_id.EqualsNoCase(prog_id)) return c.clsid;
  }
  if (auto reg = detail::PlatformClassStore().FindClass(&prog_id, nullptr)) return reg->clsid;
  return std::nullopt;
}

Ref<Object> CreateObject(const Text& prog_id) {
  if (Ref<ClassFactory> f = FindLocal(&prog_id, nullptr)) return f->CreateInstance();
  const auto reg = detail::PlatformClassStore().FindClass(&prog_id, nullptr);
  if (!reg) Raise(kErrCannotCreate, CannotCreate(prog_id));
  return CreateFromLibrary(*reg, prog_id);
}

// As by prog id, local classes come first. Errors name the id while no registration is known, and
// the registered prog id after that.
Ref<Object> CreateObject(const Guid& clsid) {
  if (Ref<ClassFactory> f = FindLocal(nullptr, &clsid)) return f->CreateInstance();
  const auto reg = detail::PlatformClassStore().FindClass(nullptr, &clsid);
  if (!reg) Raise(kErrCannotCreate, CannotCreate(Text(clsid.ToString())));
  return CreateFromLibrary(*reg, reg->prog_id);
}

int FreeUnusedLibraries() {
  State& st = GlobalState();
  std::lock_guard<std::mutex> lock(st.mu);
  int freed = 0;
  std::erase_if(st.libraries, [&](const LoadedLibrary& lib) {
    void* sym = detail::PlatformLibraryLoader().Symbol(lib.handle, "DllCanUnloadNow");
    // A library without this export, or one that answers anything but kS_OK, stays loaded: its
    // code may still be in use.
    if (sym == nullptr || reinterpret_cast<DllCanUnloadNowFn>(sym)() != kS_OK) return false;
    detail::PlatformLibraryLoader().Unload(lib.handle);
    ++freed;
    return true;
  });
  return freed;
}

void RegisterServerFromLibrary(const std::string& path) {
  CallServerExport(path, "DllRegisterServer");
}

void UnregisterServerFromLibrary(const std::string& path) {
  CallServerExport(path, "DllUnregisterServer");
}

std::string LibraryPathOf(const void* address) {
  return detail::PlatformLibraryLoader().PathOf(address);
}

}  // namespace automation
