// The provider's platform on Linux: unixODBC and FreeTDS's driver.
#include <dlfcn.h>
#include <iconv.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "automation/text.h"
#include "driver.h"
#include "odbc/provider.h"

namespace odbc {
namespace {

using automation::Text;

// Where Debian and a source build put FreeTDS's driver.
constexpr std::array<const char*, 4> kFreeTdsLibraries = {
    "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so",
    "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so",
    "/usr/lib/odbc/libtdsodbc.so",
    "/usr/local/lib/libtdsodbc.so",
};

}  // namespace

// unixODBC unloads a driver when its last connection closes. FreeTDS and the
// libraries it brings hold thread-local storage, and a module unloaded near
// the end of a run leaves its slots in the threads' tables, where
// LeakSanitizer's scan at exit faults. One reference held for the life of
// the process keeps FreeTDS loaded (and spares later connections the
// reload); a library that cannot be opened here is left to the driver
// manager, which reports it.
void KeepDriverLoaded(const std::u16string& driver, bool free_tds) {
  if (!free_tds) return;
  static std::once_flag once;
  std::call_once(once, [&] {
    std::string path = Text(driver).ToUtf8();
    if (Text(driver).EqualsNoCase(Text(kFreeTdsName))) {
      path.clear();
      for (const char* candidate : kFreeTdsLibraries) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) {
          path = candidate;
          break;
        }
      }
    }
    if (!path.empty()) (void)dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE);
  });
}

// FreeTDS converts the login's single-byte texts with iconv, opening and
// closing its descriptors with each connection; glibc unloads a conversion
// module when its last descriptor closes, and the unloaded module's
// thread-local storage stays behind in the thread's tables, where
// LeakSanitizer's scan at exit faults. One descriptor per module that the
// driver opens (the login's single-byte texts, UTF-16 for the wide calls,
// the server's Chinese code page under its GB18030 and GBK names), held for
// the life of the process, keeps each module loaded (and spares each
// connection the reload). Never closed; a failure only means that the
// module reloads.
void KeepConversionsLoaded() {
  static const std::array<iconv_t, 4> kept = {
      iconv_open("UTF-8", "ISO-8859-1"), iconv_open("UTF-8", "UTF-16LE"),
      iconv_open("UTF-8", "GB18030"), iconv_open("UTF-8", "GBK")};
  (void)kept;
}

std::u16string DefaultDriver() {
  if (DriverRegistered(kFreeTdsName)) return kFreeTdsName;
  for (const char* path : kFreeTdsLibraries) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return Text(path).Units();
  }
  return {};
}

}  // namespace odbc
