// The folder of tqsuite.dll, from the system loader.
#include "automation/com.h"
#include "suite_internal.h"

namespace suite::internal {

std::optional<std::filesystem::path> LibraryFolder() {
  const automation::Text file =
      automation::com::ModulePathOf(reinterpret_cast<const void*>(&LibraryFolder));
  if (file.IsEmpty()) return std::nullopt;
  return std::filesystem::path(file.Units()).parent_path();
}

}  // namespace suite::internal
