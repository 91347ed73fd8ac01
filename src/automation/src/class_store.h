// The two seams under the class registry (automation/registry.h), inside
// the runtime: where library registrations are kept (ClassStore) and how a
// library is loaded and asked for its exports (LibraryLoader). The registry
// itself (classes of this process, create by name, the loaded libraries and
// their unloading, the server exports) is written once over them; the
// platform's pair is chosen in one place, platform.cpp: on Linux the
// per-user registry file and the dynamic loader; on Windows the system
// registry through COM and the system loader.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "automation/registry.h"

namespace automation::detail {

class ClassStore {
 public:
  virtual ~ClassStore() = default;

  // The registration of `prog_id` (without regard to case) or of `clsid`,
  // whichever is given; nullopt when there is none.
  virtual std::optional<ClassRegistration> FindClass(const Text* prog_id, const Guid* clsid) = 0;
  // An object of the class that FindClass found, when the platform creates
  // its registered classes itself (COM); an empty Ref when the registry is
  // to load reg.library and ask its DllGetClassObject, as on Linux.
  virtual Ref<Object> Create(const ClassRegistration& reg) {
    (void)reg;
    return {};
  }
  // RegisterLibraryClass, UnregisterLibraryClass, ListLibraryClasses.
  virtual void AddClass(const ClassRegistration& reg) = 0;
  virtual bool RemoveClass(const Guid& clsid) = 0;
  virtual std::vector<ClassRegistration> Classes() = 0;
  // RegisterTypeLibrary, UnregisterTypeLibrary, ListTypeLibraries.
  virtual void AddTypeLibrary(const TypeLibRegistration& reg) = 0;
  virtual bool RemoveTypeLibrary(const Guid& libid) = 0;
  virtual std::vector<TypeLibRegistration> TypeLibraries() = 0;
  // Raises what a change would raise about the store itself (it cannot be
  // written, it is refused), changing nothing: a library's own registration
  // export would swallow that into a bare result code.
  virtual void RequireChangeable() = 0;
};

class LibraryLoader {
 public:
  virtual ~LibraryLoader() = default;

  // Loads the library at `path` (absolute) and returns its handle, or
  // nullptr with the loader's message in *error. Raises 70 naming the
  // library when it is refused before loading. Each call loads anew; the
  // registry keeps one handle per path.
  virtual void* Load(const std::string& path, std::string* error) = 0;
  // The address of the export `name`, or nullptr.
  virtual void* Symbol(void* handle, const char* name) = 0;
  virtual void Unload(void* handle) = 0;
  // The absolute path of the library (or program) that holds `address`;
  // raises 53 when the loader knows none.
  virtual std::string PathOf(const void* address) = 0;
};

// The platform's store and loader (platform.cpp), alive for the process.
ClassStore& PlatformClassStore();
LibraryLoader& PlatformLibraryLoader();

// `path` made absolute and normal, or as given when that fails.
std::string AbsolutePath(const std::string& path);

}  // namespace automation::detail
