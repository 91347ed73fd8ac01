#include "scratch_dir.h"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>

namespace tqtest {

ScratchDir::ScratchDir() {
  std::random_device rd;
  std::uniform_int_distribution<int> letter(0, 25);
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "tqtest-";
    for (int i = 0; i < 12; ++i) name += static_cast<char>('a' + letter(rd));
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec)) {
      path_ = base / name;
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
      return;
    }
    if (ec)
      throw std::runtime_error("cannot create a scratch folder in " + base.string() + ": " +
                               ec.message());
  }
  throw std::runtime_error("cannot find a free scratch folder name in " + base.string());
}

ScratchDir::~ScratchDir() {
  if (std::getenv("TQ_FAULT_KEEP") != nullptr) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tqtest
