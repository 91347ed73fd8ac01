// Variant conversions and the Date calendar.

#include "automation/variant.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "automation/conversion.h"
#include "automation/error.h"

namespace automation {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Serials of 0001-01-01 and 9999-12-31, the range of Date values.
constexpr double kMinDateSerial = -693593;
constexpr double kMaxDateSerial = 2958465;

// Reads a whole text as a number the way the platform coerces a text to a
// number: surrounding blanks allowed, then a complete decimal number (sign,
// digits, decimal point, exponent E or D) or an &H / &O literal. Returns false
// when anything else is left over.
bool ParseNumericText(const Text& text, double* out) {
  const Text trimmed = text.Trim();
  if (trimmed.IsEmpty()) return false;
  std::string ascii;
  for (char16_t c : trimmed.Units()) {
    if (c > 0x7F) return false;
    ascii.push_back(static_cast<char>(c));
  }
  if (ascii.size() >= 2 && ascii[0] == '&') {
    const char kind = static_cast<char>(ascii[1] | 0x20);
    const int base = kind == 'h' ? 16 : kind == 'o' ? 8 : 0;
    if (base == 0 || ascii.size() == 2) return false;
    for (std::size_t i = 2; i < ascii.size(); ++i) {
      const char c = static_cast<char>(ascii[i] | 0x20);
      const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(ascii[i])) != 0
                                 : (c >= '0' && c <= '7');
      if (!ok) return false;
    }
    // Val gives the literal its platform width (16- or 32-bit signed).
    *out = Val(text);
    return true;
  }
  std::size_t i = 0;
  if (ascii[i] == '+' || ascii[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < ascii.size() && std::isdigit(static_cast<unsigned char>(ascii[i]))) ++i, ++digits;
  if (i < ascii.size() && ascii[i] == '.') {
    ++i;
    while (i < ascii.size() && std::isdigit(static_cast<unsigned char>(ascii[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < ascii.size() &&
      (ascii[i] == 'e' || ascii[i] == 'E' || ascii[i] == 'd' || ascii[i] == 'D')) {
    ascii[i] = 'e';
    ++i;
    if (i < ascii.size() && (ascii[i] == '+' || ascii[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < ascii.size() && std::isdigit(static_cast<unsigned char>(ascii[i]))) {
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0) return false;
  }
  if (i != ascii.size()) return false;
  return ParseDecimal(ascii, out);
}

// Days from 0001-01-01 to the serial's day 0 (1899-12-30).
constexpr std::int64_t kFirstDaySerialOffset = 693593;

// A Decimal rounded half to even to a whole number, as the platform's
// integer conversions round; 6 beyond 64 bits.
std::int64_t DecimalToWhole(const Decimal& d) {
  Decimal::Int q = d.value, rem = 0, half = 1;
  if (d.scale > 0) {
    Decimal::Int p = 1;
    for (int k = 0; k < d.scale; ++k) p *= 10;
    q = d.value / p;
    rem = d.value % p;
    half = p / 2;
    const Decimal::Int mag = rem < 0 ? -rem : rem;
    if (mag > half || (mag == half && q % 2 != 0)) q += d.value < 0 ? -1 : 1;
  }
  if (q < std::numeric_limits<std::int64_t>::min() || q > std::numeric_limits<std::int64_t>::max())
    Raise(kErrOverflow);
  return static_cast<std::int64_t>(q);
}

// Round half to even, as the platform's integer conversions do.
double RoundHalfEven(double x) {
  const double r = std::round(x);
  if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
  return r;
}

template <class I>
I ToIntegral(double x) {
  if (std::isnan(x)) Raise(kErrOverflow);
  const double r = RoundHalfEven(x);
  // The upper bound is exclusive and exactly representable (a power of two).
  const double lo = static_cast<double>(std::numeric_limits<I>::min());
  const double hi = -lo;
  if (r < lo || r >= hi) Raise(kErrOverflow);
  return static_cast<I>(r);
}

// Currency (ten-thousandths) rounded half to even to a whole number.
std::int64_t CurrencyToWhole(std::int64_t t) {
  std::int64_t q = t / 10000;
  const std::int64_t rem = t % 10000;
  if (rem > 5000 || (rem == 5000 && (q % 2 != 0))) ++q;
  if (rem < -5000 || (rem == -5000 && (q % 2 != 0))) --q;
  return q;
}

Text CurrencyToText(std::int64_t t) {
  const bool neg = t < 0;
  // Work in unsigned to keep the minimum value.
  const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(t) : static_cast<std::uint64_t>(t);
  std::string s = std::to_string(mag / 10000);
  std::uint64_t frac = mag % 10000;
  if (frac != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
    std::string f = buf;
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return Text(neg ? "-" + s : s);
}

// A Decimal as the platform writes one: its number without the trailing
// zeros of its scale ("12.5" for 12.500).
Text DecimalShortText(const Decimal& d) { return Text(DecimalToText(DecimalTrimmed(d))); }

Text DateToText(Date d) {
  if (!(d.serial >= kMinDateSerial && d.serial < kMaxDateSerial + 1)) Raise(kErrOverflow);
  int y, mo, da, h, mi, s;
  DateToCivil(d, &y, &mo, &da, &h, &mi, &s);
  char buf[32];
  if (h == 0 && mi == 0 && s == 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, da);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, da, h, mi, s);
  return Text(buf);
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yy + (*m <= 2));
}

// Day 0 of the Date serial: 1899-12-30.
const std::int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

}  // namespace

bool VariantArray::operator==(const VariantArray& o) const {
  return lower == o.lower && items == o.items;
}

Variant MakeArray(std::vector<Variant> items, std::int32_t lower) {
  return Variant(VariantArray{lower, std::move(items)});
}

VarType Variant::Type() const {
  return std::visit(Overloaded{
                        [](const EmptyTag&) { return VarType::kEmpty; },
                        [](const NullTag&) { return VarType::kNull; },
                        [](const MissingTag&) { return VarType::kError; },
                        [](const BoolTag&) { return VarType::kBoolean; },
                        [](const std::int16_t&) { return VarType::kInteger; },
                        [](const std::int32_t&) { return VarType::kLong; },
                        [](const std::int64_t&) { return VarType::kLongLong; },
                        [](const double&) { return VarType::kDouble; },
                        [](const Currency&) { return VarType::kCurrency; },
                        [](const Decimal&) { return VarType::kDecimal; },
                        [](const Date&) { return VarType::kDate; },
                        [](const Text&) { return VarType::kText; },
                        [](const Ref<Object>&) { return VarType::kObject; },
                        [](const Bytes&) { return VarType::kBytes; },
                        [](const VariantArray&) { return VarType::kArray; },
                    },
                    v_);
}

bool Variant::IsNumeric() const {
  switch (Type()) {
    case VarType::kBoolean:
    case VarType::kInteger:
    case VarType::kLong:
    case VarType::kLongLong:
    case VarType::kDouble:
    case VarType::kCurrency:
    case VarType::kDecimal:
      return true;
    default:
      return false;
  }
}

Text Variant::ToText() const {
  return std::visit(Overloaded{
                        [](const EmptyTag&) { return Text(); },
                        [](const NullTag&) -> Text { Raise(kErrInvalidNull); },
                        [](const MissingTag&) -> Text { Raise(kErrTypeMismatch); },
                        [](const BoolTag& b) { return Text(b.value != 0 ? "True" : "False"); },
                        [](const std::int16_t& v) { return Text(std::to_string(v)); },
                        [](const std::int32_t& v) { return Text(std::to_string(v)); },
                        [](const std::int64_t& v) { return Text(std::to_string(v)); },
                        [](const double& v) { return NumberToText(v); },
                        [](const Currency& c) { return CurrencyToText(c.ten_thousandths); },
                        [](const Decimal& d) { return DecimalShortText(d); },
                        [](const Date& d) { return DateToText(d); },
                        [](const Text& t) { return t; },
                        [](const Ref<Object>&) -> Text { Raise(kErrTypeMismatch); },
                        [](const Bytes&) -> Text { Raise(kErrTypeMismatch); },
                        [](const VariantArray&) -> Text { Raise(kErrTypeMismatch); },
                    },
                    v_);
}

double Variant::ToDouble() const {
  return std::visit(
      Overloaded{
          [](const EmptyTag&) { return 0.0; },
          [](const NullTag&) -> double { Raise(kErrInvalidNull); },
          [](const MissingTag&) -> double { Raise(kErrTypeMismatch); },
          [](const BoolTag& b) { return static_cast<double>(b.value); },
          [](const std::int16_t& v) { return static_cast<double>(v); },
          [](const std::int32_t& v) { return static_cast<double>(v); },
          [](const std::int64_t& v) { return static_cast<double>(v); },
          [](const double& v) { return v; },
          [](const Currency& c) { return static_cast<double>(c.ten_thousandths) / 10000.0; },
          [](const Decimal& d) {
            double out = 0;
            (void)ParseDecimal(DecimalToText(d), &out);  // the nearest double
            return out;
          },
          [](const Date& d) { return d.serial; },
          [](const Text& t) {
            double d;
            if (!ParseNumericText(t, &d)) Raise(kErrTypeMismatch);
            return d;
          },
          [](const Ref<Object>&) -> double { Raise(kErrTypeMismatch); },
          [](const Bytes&) -> double { Raise(kErrTypeMismatch); },
          [](const VariantArray&) -> double { Raise(kErrTypeMismatch); },
      },
      v_);
}

std::int64_t Variant::ToInt64() const {
  if (const auto* v = std::get_if<std::int64_t>(&v_)) return *v;
  if (const auto* c = std::get_if<Currency>(&v_)) return CurrencyToWhole(c->ten_thousandths);
  if (const auto* d = std::get_if<Decimal>(&v_)) return DecimalToWhole(*d);
  return ToIntegral<std::int64_t>(ToDouble());
}

std::int32_t Variant::ToInt32() const {
  if (const auto* v = std::get_if<std::int32_t>(&v_)) return *v;
  const std::int64_t wide = ToInt64();
  if (wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max())
    Raise(kErrOverflow);
  return static_cast<std::int32_t>(wide);
}

std::int16_t Variant::ToInt16() const {
  const std::int32_t wide = ToInt32();
  if (wide < std::numeric_limits<std::int16_t>::min() ||
      wide > std::numeric_limits<std::int16_t>::max())
    Raise(kErrOverflow);
  return static_cast<std::int16_t>(wide);
}

bool Variant::ToBool() const {
  if (const auto* b = std::get_if<BoolTag>(&v_)) return b->value != 0;
  if (const auto* t = std::get_if<Text>(&v_)) {
    if (t->EqualsNoCase("True")) return true;
    if (t->EqualsNoCase("False")) return false;
    double d;
    if (!ParseNumericText(*t, &d)) Raise(kErrTypeMismatch);
    return d != 0;
  }
  if (const auto* c = std::get_if<Currency>(&v_)) return c->ten_thousandths != 0;
  if (const auto* d = std::get_if<Decimal>(&v_)) return d->value != 0;
  if (const auto* v = std::get_if<std::int64_t>(&v_)) return *v != 0;
  return ToDouble() != 0;
}

Ref<Object> Variant::ToObject() const {
  if (IsEmpty()) return {};
  if (const auto* o = std::get_if<Ref<Object>>(&v_)) return *o;
  if (IsNull()) Raise(kErrInvalidNull);
  Raise(kErrTypeMismatch);
}

const Text& Variant::AsText() const {
  if (const auto* t = std::get_if<Text>(&v_)) return *t;
  Raise(kErrTypeMismatch);
}
const VariantArray& Variant::AsArray() const {
  if (const auto* a = std::get_if<VariantArray>(&v_)) return *a;
  Raise(kErrTypeMismatch);
}
VariantArray& Variant::AsArray() {
  if (auto* a = std::get_if<VariantArray>(&v_)) return *a;
  Raise(kErrTypeMismatch);
}
const Bytes& Variant::AsBytes() const {
  if (const auto* b = std::get_if<Bytes>(&v_)) return *b;
  Raise(kErrTypeMismatch);
}
Date Variant::AsDate() const {
  if (const auto* d = std::get_if<Date>(&v_)) return *d;
  Raise(kErrTypeMismatch);
}
const Decimal& Variant::AsDecimal() const {
  if (const auto* d = std::get_if<Decimal>(&v_)) return *d;
  Raise(kErrTypeMismatch);
}

bool operator==(const Date& a, const Date& b) {
  if (a.ticks == Date::kSerialOnly && b.ticks == Date::kSerialOnly) return a.serial == b.serial;
  return DateTicks(a) == DateTicks(b);
}

bool DateFromTicks(std::int64_t ticks, Date* out) {
  // 9999-12-31 is day 3652058 from 0001-01-01.
  if (ticks < 0 || ticks >= 3652059 * kTicksPerDay) return false;
  const std::int64_t day = ticks / kTicksPerDay - kFirstDaySerialOffset;
  const double time = static_cast<double>(ticks % kTicksPerDay) / static_cast<double>(kTicksPerDay);
  out->serial = static_cast<double>(day) + (day >= 0 ? time : -time);
  out->ticks = ticks;
  return true;
}

std::int64_t DateTicks(Date d) {
  if (d.ticks != Date::kSerialOnly) return d.ticks;
  double serial = d.serial;
  if (!(serial >= kMinDateSerial)) serial = kMinDateSerial;
  if (serial >= kMaxDateSerial + 1) serial = kMaxDateSerial;
  const double whole = std::trunc(serial);
  const std::int64_t ms = std::llround(std::fabs(serial - whole) * 86400000.0);
  return (static_cast<std::int64_t>(whole) + kFirstDaySerialOffset) * kTicksPerDay + ms * 10000;
}

bool DateFromCivil(int year, int month, int day, int hour, int minute, int second, Date* out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
  const double days = static_cast<double>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochDays);
  const double time = (hour * 3600 + minute * 60 + second) / 86400.0;
  // Before day 0 the integer part counts days back and the fraction still
  // adds the time of day: -1.25 is 1899-12-29 06:00.
  if (out) out->serial = days >= 0 ? days + time : days - time;
  return true;
}

void DateToCivil(Date d, int* year, int* month, int* day, int* hour, int* minute, int* second) {
  // Serials outside the calendar's range (and NaN) read as its nearest end.
  double serial = d.serial;
  if (!(serial >= kMinDateSerial)) serial = kMinDateSerial;
  if (serial >= kMaxDateSerial + 1) serial = kMaxDateSerial;
  double whole = std::trunc(serial);
  const double frac = std::fabs(serial - whole);
  auto secs = static_cast<std::int64_t>(std::llround(frac * 86400.0));
  std::int64_t days = static_cast<std::int64_t>(whole);
  if (secs >= 86400) {
    secs -= 86400;
    ++days;
  }
  int y, m, dd;
  CivilFromDays(days + kEpochDays, &y, &m, &dd);
  if (year) *year = y;
  if (month) *month = m;
  if (day) *day = dd;
  if (hour) *hour = static_cast<int>(secs / 3600);
  if (minute) *minute = static_cast<int>(secs / 60 % 60);
  if (second) *second = static_cast<int>(secs % 60);
}

}  // namespace automation
