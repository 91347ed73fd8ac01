// The component's library in the automation registry, as an installer puts
// it there.
#pragma once

#include <filesystem>
#include <string>

#include "host/ProgIds.h"

namespace cli {

inline constexpr const char16_t* kComponentProgId = tqhyjz::host::kProgId_clsJZHY;

// The folder of the running program.
std::filesystem::path ProgramDir();
// The component's library shipped with the program, in the project's library
// folder (<bindir>/../lib/tqhyjz/libtqhyjz.so in the build tree and in an
// installed tree).
std::filesystem::path DefaultLibrary();

// Calls the library's DllRegisterServer / DllUnregisterServer. Raises
// automation::Error with a message that names the library.
void RegisterLibrary(const std::filesystem::path& library);
void UnregisterLibrary(const std::filesystem::path& library);

// Registers DefaultLibrary() when "TQHYJZ.clsJZHY" is not registered, or is
// registered to a library file that no longer exists. True when it did.
bool EnsureComponentRegistered();

}  // namespace cli
