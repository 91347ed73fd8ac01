// The suite library's own folder on Linux, from the runtime's one answer to
// "which file holds this code".
#include "automation/error.h"
#include "automation/registry.h"
#include "suite_internal.h"

namespace suite::internal {

std::optional<std::filesystem::path> LibraryFolder() {
  try {
    const std::filesystem::path file =
        automation::LibraryPathOf(reinterpret_cast<const void*>(&LibraryFolder));
    return file.parent_path();
  } catch (const automation::Error&) {
    return std::nullopt;
  }
}

}  // namespace suite::internal
