// The provider's platform on Linux: unixODBC and FreeTDS's driver.
#include <array>
#include <filesystem>
#include <system_error>

#include "automation/text.h"
#include "driver.h"
#include "odbc/odbc_provider.h"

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

std::u16string DefaultDriver() {
  if (DriverRegistered(kFreeTdsName)) return kFreeTdsName;
  for (const char* path : kFreeTdsLibraries) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return Text(path).Units();
  }
  return {};
}

const char16_t* RegisteredDriversHint() { return u"odbcinst -q -d lists them"; }

}  // namespace odbc
