#include "registration.h"

#include <system_error>

#include "automation/error.h"
#include "automation/registry.h"

namespace cli {

std::filesystem::path ProgramDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

std::filesystem::path DefaultLibrary() {
  return (ProgramDir() / TQ_LIBRARY_FROM_PROGRAM / "libtqhyjz.so").lexically_normal();
}

void RegisterLibrary(const std::filesystem::path& library) {
  automation::RegisterServerFromLibrary(std::filesystem::absolute(library).string());
}

void UnregisterLibrary(const std::filesystem::path& library) {
  automation::UnregisterServerFromLibrary(std::filesystem::absolute(library).string());
}

bool EnsureComponentRegistered() {
  const automation::Text prog_id(kComponentProgId);
  for (const auto& reg : automation::ListLibraryClasses()) {
    if (!reg.prog_id.EqualsNoCase(prog_id)) continue;
    std::error_code ec;
    if (std::filesystem::exists(reg.library, ec)) return false;
    break;  // registered to a library that is gone: register the built one
  }
  RegisterLibrary(DefaultLibrary());
  return true;
}

}  // namespace cli
