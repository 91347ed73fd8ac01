// libFuzzer target: the Transact-SQL translation (see fuzz_checks.h for the
// input layout and the properties checked).
#include <cstdio>
#include <cstdlib>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string fault =
      tqfuzz::CheckTranslate(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!fault.empty()) {
    std::fprintf(stderr, "translation property broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
