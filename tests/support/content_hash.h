// The 64-bit hash behind the content checksums of the fault tests and the
// benchmarks: FNV-1a over the bytes, then a strong finaliser, so that sums
// of row hashes (order-independent checksums) do not cancel.
#pragma once

#include <cstdint>
#include <string_view>

namespace tqtest {

inline std::uint64_t ContentHash(std::string_view bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

}  // namespace tqtest
