// The component's library in the automation registry, as an installer puts
// it there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "automation/registry.h"

#include "host/ProgIds.h"

namespace cli {

inline constexpr const char16_t* kComponentProgId = tqhyjz::host::kProgId_clsJZHY;

// The folder of the running program.
std::filesystem::path ProgramDir();
// The component's library shipped with the program, in the project's library
// folder (<bindir>/../lib/tqhyjz/libtqhyjz.so in the build tree and in an
// installed tree).
std::filesystem::path DefaultLibrary();

// Calls the library's DllRegisterServer. Raises automation::Error with a
// message that names the library (or the registry file and what is wrong
// with it).
void RegisterLibrary(const std::filesystem::path& library);

// Whether a registration's library path names `library`: the same file, or
// the same absolute path when either is gone.
bool SameLibrary(const std::string& registered, const std::filesystem::path& library);

// What UnregisterLibrary took out of the registry.
struct Unregistration {
  // The class records removed, with the library each one pointed at: the
  // library's own unregistration removes its class ids wherever they point.
  std::vector<automation::ClassRegistration> removed;
  // The library file no longer exists; the records that name it were
  // removed without asking it.
  bool library_gone = false;
};
// Calls the library's DllUnregisterServer; for a library file that is gone,
// removes the class and type library records that name it instead. Raises
// automation::Error as RegisterLibrary does.
Unregistration UnregisterLibrary(const std::filesystem::path& library);

// Registers DefaultLibrary() when "TQHYJZ.clsJZHY" is not registered, or is
// registered to a library file that no longer exists. True when it did.
bool EnsureComponentRegistered();

}  // namespace cli
