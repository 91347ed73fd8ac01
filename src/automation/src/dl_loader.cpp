// The class registry's loader on a POSIX system: the dynamic loader, after
// the trust checks (posix_trust.h).
#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "automation/error.h"
#include "class_store.h"
#include "posix_trust.h"

namespace automation::detail {
namespace {

namespace fs = std::filesystem;

class DlLibraryLoader final : public LibraryLoader {
 public:
  // dlopen with RTLD_NOW | RTLD_LOCAL. A library that someone else could
  // have changed is never run (raises 70); a missing file is left to the
  // loader, whose message says so. The file checked is the file loaded: a
  // link is not followed a second time, when it might lead somewhere else.
  void* Load(const std::string& path, std::string* error) override {
    const std::optional<fs::path> real = CheckedFile("the library", path, false);
    void* handle = ::dlopen(real ? real->c_str() : path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* msg = ::dlerror();
      *error = msg ? msg : "unknown loader error";
    }
    return handle;
  }

  void* Symbol(void* handle, const char* name) override { return ::dlsym(handle, name); }

  void Unload(void* handle) override { ::dlclose(handle); }

  // The loader names the program itself by the name it was started with
  // (its argv[0], perhaps a bare name from the search path), not by its
  // file: for an address in the program, the file comes from the system.
  std::string PathOf(const void* address) override {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
      Raise(kErrFileNotFound, "The loader knows no file for this address");
    if (map != nullptr && map->l_name != nullptr && *map->l_name == '\0') {
      std::error_code ec;
      const fs::path program = fs::read_symlink("/proc/self/exe", ec);
      if (!ec) return program.string();
    }
    if (info.dli_fname == nullptr || *info.dli_fname == '\0')
      Raise(kErrFileNotFound, "The loader knows no file for this address");
    std::error_code ec;
    const fs::path canonical = fs::canonical(info.dli_fname, ec);
    return ec ? AbsolutePath(info.dli_fname) : canonical.string();
  }
};

}  // namespace

std::unique_ptr<LibraryLoader> NewDynamicLoader() { return std::make_unique<DlLibraryLoader>(); }

}  // namespace automation::detail
