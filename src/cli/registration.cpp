// Registering and unregistering the component's library in the automation
// registry (registration.h), and finding the library beside the program.
#include "registration.h"

#include <algorithm>
#include <system_error>

#include "automation/error.h"
#include "automation/registry.h"

namespace cli {

std::filesystem::path ProgramDir() {
  try {
    return std::filesystem::path(
               automation::LibraryPathOf(reinterpret_cast<const void*>(&ProgramDir)))
        .parent_path();
  } catch (const automation::Error&) {  // the loader knows no file: the current folder
    return std::filesystem::current_path();
  }
}

std::filesystem::path DefaultLibrary() {
  return (ProgramDir() / TQ_LIBRARY_FROM_PROGRAM / "libtqhyjz.so").lexically_normal();
}

void RegisterLibrary(const std::filesystem::path& library) {
  automation::RegisterServerFromLibrary(std::filesystem::absolute(library).string());
}

bool SameLibrary(const std::string& registered, const std::filesystem::path& library) {
  std::error_code ec;
  return std::filesystem::equivalent(registered, library, ec) ||
         std::filesystem::absolute(registered).lexically_normal() ==
             std::filesystem::absolute(library).lexically_normal();
}

Unregistration UnregisterLibrary(const std::filesystem::path& library) {
  const std::filesystem::path lib = std::filesystem::absolute(library).lexically_normal();
  Unregistration result;
  const auto before = automation::ListLibraryClasses();
  std::error_code ec;
  if (std::filesystem::symlink_status(lib, ec).type() == std::filesystem::file_type::not_found) {
    // No library to ask: what names its file goes.
    result.library_gone = true;
    for (const auto& reg : before)
      if (SameLibrary(reg.library, lib)) automation::UnregisterLibraryClass(reg.clsid);
    for (const auto& tl : automation::ListTypeLibraries())
      if (SameLibrary(tl.library, lib)) automation::UnregisterTypeLibrary(tl.libid);
  } else {
    automation::UnregisterServerFromLibrary(lib.string());
  }
  const auto after = automation::ListLibraryClasses();
  for (const auto& reg : before) {
    const bool kept = std::any_of(after.begin(), after.end(),
                                  [&](const auto& a) { return a.clsid == reg.clsid; });
    if (!kept) result.removed.push_back(reg);
  }
  return result;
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
