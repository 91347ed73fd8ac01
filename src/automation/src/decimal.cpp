// Exact decimals (see variant.h): up to 38 digits in a 128-bit integer with
// a scale, read and written as decimal text, never through a double.

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "automation/variant.h"

namespace automation {
namespace {

using Int = Decimal::Int;
__extension__ typedef unsigned __int128 UInt;

// 10^38: one more than the largest magnitude of 38 digits.
constexpr UInt TenTo(int n) {
  UInt p = 1;
  for (int k = 0; k < n; ++k) p *= 10;
  return p;
}
constexpr UInt kLimit = TenTo(kMaxDecimalDigits);

UInt Magnitude(Int v) { return v < 0 ? UInt(0) - static_cast<UInt>(v) : static_cast<UInt>(v); }

}  // namespace

Decimal DecimalTrimmed(Decimal d) {
  while (d.scale > 0 && d.value % 10 == 0) {
    d.value /= 10;
    --d.scale;
  }
  return d;
}

bool operator==(const Decimal& a, const Decimal& b) {
  const Decimal x = DecimalTrimmed(a), y = DecimalTrimmed(b);
  return x.value == y.value && x.scale == y.scale;
}

int DecimalDigits(const Decimal& d) {
  UInt m = Magnitude(d.value);
  int n = 1;
  while (m >= 10) {
    m /= 10;
    ++n;
  }
  return n;
}

bool DecimalFromText(std::string_view text, Decimal* out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;  // without the point
  int decimals = 0;
  bool point = false, any = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any = true;
    digits += c;
    if (point) ++decimals;
  }
  if (!any) return false;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const char* first = text.data() + i;
    if (i < text.size() && text[i] == '+') ++first;
    const auto [next, ec] = std::from_chars(first, text.data() + text.size(), exponent);
    if (ec != std::errc{} || next == first) return false;
    i = static_cast<std::size_t>(next - text.data());
  }
  if (i != text.size()) return false;
  // The number is digits * 10^(exponent - decimals).
  std::size_t lead = 0;
  while (lead + 1 < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  long scale = decimals - exponent;
  while (scale < 0) {
    if (digits != "0") digits += '0';
    ++scale;
  }
  while (scale > kMaxDecimalDigits && digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    --scale;
  }
  if (scale > kMaxDecimalDigits && digits == "0") scale = 0;
  if (scale > kMaxDecimalDigits || digits.size() > static_cast<std::size_t>(kMaxDecimalDigits))
    return false;
  UInt m = 0;
  for (char c : digits) m = m * 10 + static_cast<UInt>(c - '0');
  out->value = negative ? -static_cast<Int>(m) : static_cast<Int>(m);
  out->scale = static_cast<std::uint8_t>(scale);
  return true;
}

std::string DecimalToText(const Decimal& d) {
  UInt m = Magnitude(d.value);
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  if (d.scale > 0) {
    if (s.size() <= d.scale) s.insert(0, d.scale + 1 - s.size(), '0');
    s.insert(s.size() - d.scale, 1, '.');
  }
  return d.value < 0 ? "-" + s : s;
}

bool DecimalRescale(const Decimal& d, int scale, Decimal* out) {
  if (scale < 0 || scale > kMaxDecimalDigits) return false;
  UInt m = Magnitude(d.value);
  if (scale >= d.scale) {
    for (int k = d.scale; k < scale; ++k) {
      if (m >= kLimit / 10) return false;
      m *= 10;
    }
  } else {
    const UInt p = TenTo(d.scale - scale);
    const UInt rem = m % p;
    m /= p;
    if (rem * 2 >= p) ++m;  // half away from zero
  }
  if (m >= kLimit) return false;
  out->value = d.value < 0 ? -static_cast<Int>(m) : static_cast<Int>(m);
  out->scale = static_cast<std::uint8_t>(scale);
  return true;
}

bool DecimalFromDouble(double d, Decimal* out) {
  if (!std::isfinite(d)) return false;
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);  // shortest round trip
  if (ec != std::errc{}) return false;
  return DecimalFromText(std::string_view(buf, static_cast<std::size_t>(end - buf)), out);
}

}  // namespace automation
