// libFuzzer target: the TDS front end's packet, pre-login, login and
// request readers and the batch splitter (see tds_checks.h).
#include <cstdio>
#include <cstdlib>

#include "tds_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = tqfuzz::CheckTdsMessages(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!fault.empty()) {
    std::fprintf(stderr, "TDS reader property broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
