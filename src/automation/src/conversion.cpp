// Val and the number text form.

#include "automation/conversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "automation/error.h"

namespace automation {
namespace {

// The text with every blank removed (Val reads past blanks anywhere) and
// everything from the first non-ASCII unit on dropped (no number continues
// past it).
std::string Compact(const Text& text) {
  std::string s;
  for (char16_t c : text.Units()) {
    if (Text::IsBlank(c)) continue;
    if (c > 0x7F) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

double RadixLiteral(const std::string& s, std::size_t i, int base) {
  std::uint64_t value = 0;
  bool any = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
      digit = (c | 0x20) - 'a' + 10;
    else
      break;
    if (digit >= base) break;
    any = true;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull) Raise(kErrOverflow);  // wider than any literal
  }
  if (!any) return 0;
  if (value <= 0xFFFF) return static_cast<double>(static_cast<std::int16_t>(value));
  return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

// The power of ten of the first significant digit of `s`, a decimal number
// without sign that has one: positive for a value too large for a double,
// negative for one too small. The exponent saturates, so a huge one cannot
// overflow the count.
long long DecimalMagnitude(std::string_view s) {
  const std::size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    for (; i < s.size(); ++i) exponent = std::min(exponent * 10 + (s[i] - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_not_of("0.");
  const long long position = first < point ? static_cast<long long>(point - first - 1)
                                           : -static_cast<long long>(first - point);
  return position + exponent;
}

}  // namespace

bool ParseDecimal(std::string_view text, double* out) {
  // from_chars reads the C form only; it knows no '+' and no "inf" or "nan"
  // once the characters are limited to those of a decimal number.
  if (text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return false;
  std::string_view s = text;
  const bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return false;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (end != s.data() + s.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    if (DecimalMagnitude(s) > 0) Raise(kErrOverflow);
    value = 0;
  } else if (ec != std::errc{}) {
    return false;
  }
  *out = negative ? -value : value;
  return true;
}

double Val(const Text& text) {
  const std::string s = Compact(text);
  if (s.size() >= 2 && s[0] == '&') {
    const char kind = static_cast<char>(s[1] | 0x20);
    if (kind == 'h') return RadixLiteral(s, 2, 16);
    if (kind == 'o') return RadixLiteral(s, 2, 8);
    return 0;
  }
  std::string num;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) num.push_back(s[i++]);
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') num.push_back(s[i++]), ++digits;
  if (i < s.size() && s[i] == '.') {
    num.push_back(s[i++]);
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') num.push_back(s[i++]), ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
    std::size_t j = i + 1;
    std::string exp = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp.push_back(s[j++]);
    std::size_t exp_digits = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') exp.push_back(s[j++]), ++exp_digits;
    if (exp_digits > 0) num += exp;
  }
  double v = 0;
  ParseDecimal(num, &v);  // always the whole of num: it was built as one number
  return v;
}

Text NumberToText(double value) {
  if (std::isnan(value)) return Text("NaN");
  if (std::isinf(value)) return Text(value < 0 ? "-Infinity" : "Infinity");
  if (value == 0) return Text("0");
  // Shortest round-trip digits in scientific form: "d.ddde+XX".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  const std::size_t epos = sci.find('e');
  int exp10 = 0;
  const char* exp_text = sci.c_str() + epos + 1;
  if (*exp_text == '+') ++exp_text;
  std::from_chars(exp_text, sci.c_str() + sci.size(), exp10);
  std::string digits;
  for (std::size_t i = 0; i < epos; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  std::string out;
  if (exp10 >= 15 || exp10 < -4) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "E%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    out += e;
  } else if (exp10 < 0) {
    out = "0." + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
  } else {
    const auto int_len = static_cast<std::size_t>(exp10) + 1;
    if (digits.size() <= int_len) {
      out = digits + std::string(int_len - digits.size(), '0');
    } else {
      out = digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  }
  return Text(neg ? "-" + out : out);
}

}  // namespace automation
