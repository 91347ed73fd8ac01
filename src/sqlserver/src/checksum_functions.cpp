// BINARY_CHECKSUM and CHECKSUM_AGG (checksum_functions.h), with SQL Server's
// contract: BINARY_CHECKSUM gives an int of its arguments' values in their
// binary form, in their order, so that it tells apart texts that differ
// only in case (here also in trailing blanks), counts a NULL argument as a
// value (never answers NULL), and gives the same int for the same values in
// every session and file; CHECKSUM_AGG gives an int of the non-NULL ints of a
// group, in no order (NULL for none). The ints themselves are this server's
// own: only their equality means anything, and only within one server.
#include "checksum_functions.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace sqlserver::internal {
namespace {

constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMultiplier = 0xFF51AFD7ED558CCDull;

std::uint64_t Mix(std::uint64_t h, std::uint64_t word) {
  h ^= word;
  h *= kMultiplier;
  return h ^ (h >> 29);
}

// Bytes eight at a time, the last word padded with zeros; the caller mixes
// the length in, so that padding never makes two texts equal.
std::uint64_t MixBytes(std::uint64_t h, const unsigned char* p, std::size_t n) {
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = Mix(h, w);
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = Mix(h, w);
  }
  return h;
}

// One value, with a tag for its kind: a whole number in the engine's real
// form (a money or decimal column holds 2 as the integer 2 and 2.5 as a
// real) hashes as that integer, so a value's hash does not depend on how
// the engine chose to store it.
std::uint64_t MixValue(std::uint64_t h, sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      return Mix(h, 1);
    case SQLITE_INTEGER:
      return Mix(Mix(h, 2), static_cast<std::uint64_t>(sqlite3_value_int64(v)));
    case SQLITE_FLOAT: {
      double d = sqlite3_value_double(v);
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0)
        return Mix(Mix(h, 2), static_cast<std::uint64_t>(static_cast<std::int64_t>(d)));
      if (d == 0) d = 0;  // -0 and 0 are one value
      std::uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return Mix(Mix(h, 3), bits);
    }
    case SQLITE_TEXT: {
      const unsigned char* p = sqlite3_value_text(v);
      const auto n = static_cast<std::size_t>(sqlite3_value_bytes(v));
      return MixBytes(Mix(h, 4 ^ (std::uint64_t{n} << 8)), p, n);
    }
    default: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(v));
      const auto n = static_cast<std::size_t>(sqlite3_value_bytes(v));
      return MixBytes(Mix(h, 5 ^ (std::uint64_t{n} << 8)), p, n);
    }
  }
}

std::int32_t Fold(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(h));
}

void BinaryChecksum(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc == 0) {
    sqlite3_result_error(ctx, "The binary_checksum function requires 1 or more arguments.", -1);
    return;
  }
  std::uint64_t h = kSeed;
  for (int k = 0; k < argc; ++k) h = MixValue(h, argv[k]);
  sqlite3_result_int(ctx, Fold(h));
}

// XOR of the group's ints, as SQL Server's: a value that occurs twice
// cancels out.
struct AggState {
  std::uint32_t x;
  bool any;
};

void ChecksumAggStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  auto* s = static_cast<AggState*>(sqlite3_aggregate_context(ctx, sizeof(AggState)));
  if (s == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const sqlite3_int64 v = sqlite3_value_int64(argv[0]);
  if (v < INT32_MIN || v > INT32_MAX) {
    sqlite3_result_error(
        ctx, "Arithmetic overflow error converting expression to data type int.", -1);
    return;
  }
  s->x ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
  s->any = true;
}

void ChecksumAggFinal(sqlite3_context* ctx) {
  auto* s = static_cast<AggState*>(sqlite3_aggregate_context(ctx, 0));
  if (s == nullptr || !s->any) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_int(ctx, static_cast<std::int32_t>(s->x));
}

}  // namespace

int InstallChecksumFunctions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_INNOCUOUS | SQLITE_DETERMINISTIC;
  int rc = sqlite3_create_function_v2(db, "binary_checksum", -1, kFlags, nullptr,
                                      &BinaryChecksum, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "checksum_agg", 1, kFlags, nullptr, nullptr,
                                    &ChecksumAggStep, &ChecksumAggFinal, nullptr);
  return rc;
}

}  // namespace sqlserver::internal
