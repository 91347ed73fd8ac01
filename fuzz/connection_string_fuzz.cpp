// libFuzzer target: the provider-style connection-string parser (see
// fuzz_checks.h for the properties checked).
#include <cstdio>
#include <cstdlib>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string fault =
      tqfuzz::CheckConnectionString(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!fault.empty()) {
    std::fprintf(stderr, "connection-string property broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
