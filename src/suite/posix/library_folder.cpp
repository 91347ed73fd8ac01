// The suite library's own folder on Linux, from the dynamic loader.
#include <dlfcn.h>

#include <system_error>

#include "suite_internal.h"

namespace suite::internal {

std::optional<std::filesystem::path> LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr)
    return std::nullopt;
  std::error_code ec;
  auto file = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) return std::nullopt;
  return file.parent_path();
}

}  // namespace suite::internal
