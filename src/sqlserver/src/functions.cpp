// Transact-SQL built-in functions and the '+' operator on a session's
// connection. Each follows SQL Server's rules for NULL, empty texts and
// trailing blanks; texts are UTF-8 in the engine and counted in characters.

#include "functions.h"

#include <cerrno>
#include <locale.h>
#include <cwctype>
#include <wctype.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ado/sql_types.h"
#include "automation/text.h"

namespace sqlserver::internal {
namespace {

const FunctionSettings& Settings(sqlite3_context* ctx) {
  return *static_cast<const FunctionSettings*>(sqlite3_user_data(ctx));
}

std::string_view TextOf(sqlite3_value* v) {
  const unsigned char* p = sqlite3_value_text(v);
  return p ? std::string_view(reinterpret_cast<const char*>(p),
                              static_cast<std::size_t>(sqlite3_value_bytes(v)))
           : std::string_view();
}

void ResultText(sqlite3_context* ctx, std::string_view s) {
  // An empty view may have no address, which the engine would take as NULL.
  sqlite3_result_text64(ctx, s.empty() ? "" : s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Error(sqlite3_context* ctx, const std::string& message) {
  sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
}

bool AnyNull(int argc, sqlite3_value** argv) {
  for (int k = 0; k < argc; ++k) {
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) return true;
  }
  return false;
}

// Byte offsets of each character of a UTF-8 text, and its end.
std::vector<std::size_t> CharStarts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(s.size());
  return starts;
}

std::size_t CharCount(std::string_view s) { return CharStarts(s).size() - 1; }

// Characters [from, from + count) of s, clipped to the text (0-based).
std::string_view CharRange(std::string_view s, std::int64_t from, std::int64_t count) {
  const std::vector<std::size_t> starts = CharStarts(s);
  const auto n = static_cast<std::int64_t>(starts.size() - 1);
  if (from < 0) {
    count += from;  // both sides' signs differ: no overflow
    from = 0;
  }
  if (from >= n || count <= 0) return {};
  const std::int64_t end = count > n - from ? n : from + count;
  if (from >= end) return {};
  return s.substr(starts[static_cast<std::size_t>(from)],
                  starts[static_cast<std::size_t>(end)] - starts[static_cast<std::size_t>(from)]);
}

std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

using automation::LowerAscii;

// The first byte offset at or after `from` where `needle` stands in `hay`,
// without regard to the case of ASCII letters (the server's collation
// ignores case); npos when it stands nowhere.
std::size_t FindNoCase(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && LowerAscii(hay[i + k]) == LowerAscii(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// A text read as the number SQL Server converts it to (blanks around it
// allowed); false when it is none.
bool TextAsInteger(std::string_view s, std::int64_t* out) {
  std::string t(s);
  const char* b = t.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(b, &end, 10);
  if (end == b || errno != 0) return false;
  while (*end == ' ') ++end;
  if (*end != '\0') return false;
  *out = v;
  return true;
}

bool TextAsDouble(std::string_view s, double* out) {
  std::string t(s);
  const char* b = t.c_str();
  char* end = nullptr;
  const double v = std::strtod(b, &end);
  if (end == b || !std::isfinite(v)) return false;
  while (*end == ' ') ++end;
  if (*end != '\0') return false;
  *out = v;
  return true;
}

bool IsNumber(int type) { return type == SQLITE_INTEGER || type == SQLITE_FLOAT; }

void AddNumbers(sqlite3_context* ctx, bool integers, std::int64_t a, std::int64_t b, double x,
                double y) {
  if (integers) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
      Error(ctx, "Arithmetic overflow error converting expression to data type bigint.");
      return;
    }
    sqlite3_result_int64(ctx, sum);
    return;
  }
  sqlite3_result_double(ctx, x + y);
}

// Two operands of an arithmetic operator, neither NULL: as whole numbers
// when both are, else as doubles. A text side is converted to the other
// side's kind, or the conversion fails as SQL Server's does (false, with
// the error set).
struct Operands {
  bool integers = true;
  std::int64_t ia = 0;
  std::int64_t ib = 0;
  double da = 0;
  double db = 0;
};

bool ReadNumbers(sqlite3_context* ctx, sqlite3_value* a, sqlite3_value* b, Operands* n) {
  const int ta = sqlite3_value_type(a);
  const int tb = sqlite3_value_type(b);
  for (int side = 0; side < 2; ++side) {
    sqlite3_value* v = side == 0 ? a : b;
    const int other = side == 0 ? tb : ta;
    std::int64_t* i = side == 0 ? &n->ia : &n->ib;
    double* d = side == 0 ? &n->da : &n->db;
    const int t = sqlite3_value_type(v);
    if (IsNumber(t)) {
      if (t == SQLITE_FLOAT) n->integers = false;
      *i = sqlite3_value_int64(v);
      *d = sqlite3_value_double(v);
      continue;
    }
    const std::string_view s = TextOf(v);
    if (t == SQLITE_TEXT && other == SQLITE_INTEGER && TextAsInteger(s, i)) {
      *d = static_cast<double>(*i);
    } else if (t == SQLITE_TEXT && IsNumber(other) && TextAsDouble(s, d)) {
      n->integers = false;
    } else if (t == SQLITE_TEXT) {
      Error(ctx, "Conversion failed when converting the nvarchar value '" + std::string(s) +
                     "' to data type " + (other == SQLITE_INTEGER ? "int." : "float."));
      return false;
    } else {
      Error(ctx, "Operand type clash: varbinary is incompatible with a number.");
      return false;
    }
  }
  return true;
}

// a + b: two numbers add (a whole-number sum that leaves 64 bits is an
// overflow, never a double); two texts, or two binaries, concatenate; a text
// and a number add when the text is a number, else the conversion fails as
// SQL Server's does. With a NULL side the result is NULL, except that a text
// concatenated with NULL is that text while CONCAT_NULL_YIELDS_NULL is off.
void Plus(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* a = argv[0];
  sqlite3_value* b = argv[1];
  const int ta = sqlite3_value_type(a);
  const int tb = sqlite3_value_type(b);
  if (ta == SQLITE_NULL || tb == SQLITE_NULL) {
    sqlite3_value* other = ta == SQLITE_NULL ? b : a;
    const int to = sqlite3_value_type(other);
    if (!Settings(ctx).concat_null_yields_null && (to == SQLITE_TEXT || to == SQLITE_BLOB)) {
      sqlite3_result_value(ctx, other);
    } else {
      sqlite3_result_null(ctx);
    }
    return;
  }
  if (ta == SQLITE_TEXT && tb == SQLITE_TEXT) {
    std::string s(TextOf(a));
    s += TextOf(b);
    ResultText(ctx, s);
    return;
  }
  if (ta == SQLITE_BLOB || tb == SQLITE_BLOB) {
    if (ta != tb) {
      Error(ctx, "Operand type clash: varbinary is incompatible with the other side of '+'.");
      return;
    }
    std::string s(static_cast<const char*>(sqlite3_value_blob(a)),
                  static_cast<std::size_t>(sqlite3_value_bytes(a)));
    s.append(static_cast<const char*>(sqlite3_value_blob(b)),
             static_cast<std::size_t>(sqlite3_value_bytes(b)));
    sqlite3_result_blob64(ctx, s.data(), s.size(), SQLITE_TRANSIENT);
    return;
  }
  Operands n;
  if (!ReadNumbers(ctx, a, b, &n)) return;
  AddNumbers(ctx, n.integers, n.ia, n.ib, n.da, n.db);
}

// a / b and a % b: whole numbers divide towards zero and the remainder
// takes the dividend's sign; a zero divisor fails, as SQL Server's does,
// where SQLite answers NULL; NULL on either side is NULL.
template <bool kModulo>
void Divide(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  Operands n;
  if (!ReadNumbers(ctx, argv[0], argv[1], &n)) return;
  if (n.integers ? n.ib == 0 : n.db == 0) return Error(ctx, "Divide by zero error encountered.");
  if (n.integers) {
    if (n.ib == -1 && n.ia == std::numeric_limits<std::int64_t>::min()) {
      if (kModulo) return sqlite3_result_int64(ctx, 0);
      return Error(ctx, "Arithmetic overflow error converting expression to data type bigint.");
    }
    return sqlite3_result_int64(ctx, kModulo ? n.ia % n.ib : n.ia / n.ib);
  }
  sqlite3_result_double(ctx, kModulo ? std::fmod(n.da, n.db) : n.da / n.db);
}

// LEN(x): the characters of x without its trailing blanks.
void Len(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
    return sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
  }
  sqlite3_result_int64(ctx,
                       static_cast<std::int64_t>(CharCount(TrimTrailingBlanks(TextOf(argv[0])))));
}

// DATALENGTH(x): the bytes of x with its trailing blanks; a text is stored
// as nvarchar (two bytes per UTF-16 unit), a whole number as int or bigint,
// any other number as float.
void DataLength(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  sqlite3_value* v = argv[0];
  switch (sqlite3_value_type(v)) {
    case SQLITE_BLOB:
      return sqlite3_result_int64(ctx, sqlite3_value_bytes(v));
    case SQLITE_INTEGER: {
      const std::int64_t i = sqlite3_value_int64(v);
      return sqlite3_result_int64(ctx, i >= std::numeric_limits<std::int32_t>::min() &&
                                               i <= std::numeric_limits<std::int32_t>::max()
                                           ? 4
                                           : 8);
    }
    case SQLITE_FLOAT:
      return sqlite3_result_int64(ctx, 8);
    default:
      // sqlite3_value_bytes16 gives the UTF-16 size.
      return sqlite3_result_int64(ctx, sqlite3_value_bytes16(v));
  }
}

// CHARINDEX(find, in [, start]): the 1-based character position of the
// first `find` in `in` at or after `start`, without regard to case; 0 when
// there is none or `find` is empty.
void CharIndex(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::string_view find = TextOf(argv[0]);
  const std::string_view in = TextOf(argv[1]);
  std::int64_t start = argc > 2 ? sqlite3_value_int64(argv[2]) : 1;
  if (start < 1) start = 1;
  if (find.empty()) return sqlite3_result_int64(ctx, 0);
  const std::vector<std::size_t> starts = CharStarts(in);
  if (start > static_cast<std::int64_t>(starts.size() - 1)) return sqlite3_result_int64(ctx, 0);
  const std::size_t at = FindNoCase(in, find, starts[static_cast<std::size_t>(start - 1)]);
  if (at == std::string_view::npos) return sqlite3_result_int64(ctx, 0);
  sqlite3_result_int64(ctx, static_cast<std::int64_t>(CharCount(in.substr(0, at))) + 1);
}

// LEFT(x, n) and RIGHT(x, n): a negative n is an error, as in SQL Server.
template <bool kLeft>
void LeftRight(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::int64_t n = sqlite3_value_int64(argv[1]);
  if (n < 0) {
    return Error(ctx, std::string("Invalid length parameter passed to the ") +
                          (kLeft ? "left" : "right") + " function.");
  }
  const std::string_view s = TextOf(argv[0]);
  const auto count = static_cast<std::int64_t>(CharCount(s));
  ResultText(ctx, kLeft ? CharRange(s, 0, n) : CharRange(s, count - n, n));
}

// SUBSTRING(x, start, length): the characters at positions [start,
// start + length) that lie in x, positions counted from 1 (a start below 1
// shortens the result); a negative length is an error.
void Substring(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::int64_t start = sqlite3_value_int64(argv[1]);
  const std::int64_t length = sqlite3_value_int64(argv[2]);
  if (length < 0) return Error(ctx, "Invalid length parameter passed to the substring function.");
  std::int64_t from = 0;
  if (__builtin_sub_overflow(start, 1, &from)) return ResultText(ctx, {});
  std::int64_t end = 0;
  if (__builtin_add_overflow(from, length, &end)) end = std::numeric_limits<std::int64_t>::max();
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
    const auto n = static_cast<std::int64_t>(sqlite3_value_bytes(argv[0]));
    const std::int64_t b = from < 0 ? 0 : from;
    const std::int64_t e = end > n ? n : end;
    const char* p = static_cast<const char*>(sqlite3_value_blob(argv[0]));
    if (b >= e) return sqlite3_result_zeroblob(ctx, 0);
    return sqlite3_result_blob64(ctx, p + b, static_cast<sqlite3_uint64>(e - b), SQLITE_TRANSIENT);
  }
  const std::int64_t b = from < 0 ? 0 : from;
  ResultText(ctx, end <= b ? std::string_view() : CharRange(TextOf(argv[0]), b, end - b));
}

// REPLICATE(x, n): x n times; NULL for a NULL argument or a negative n. The
// result's size is checked against the connection's length limit before
// anything is allocated, so a request for a huge text fails as too big
// instead of taking the memory first.
void Replicate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::int64_t n = sqlite3_value_int64(argv[1]);
  if (n < 0) return sqlite3_result_null(ctx);
  const std::string_view s = TextOf(argv[0]);
  const auto limit = static_cast<std::uint64_t>(
      sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1));
  if (!s.empty() && static_cast<std::uint64_t>(n) > limit / s.size()) {
    return sqlite3_result_error_toobig(ctx);
  }
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (std::int64_t k = 0; k < n; ++k) out += s;
  ResultText(ctx, out);
}

// REPLACE(x, find, with): every `find` in x, without regard to case, as
// the server's collation compares; an empty `find` leaves x as it is.
void Replace(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::string_view s = TextOf(argv[0]);
  const std::string_view find = TextOf(argv[1]);
  const std::string_view with = TextOf(argv[2]);
  if (find.empty()) return ResultText(ctx, s);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = FindNoCase(s, find, from)) != std::string_view::npos;) {
    out.append(s.substr(from, at - from));
    out.append(with);
    from = at + find.size();
  }
  out.append(s.substr(from));
  ResultText(ctx, out);
}

// ROUND(x, digits [, truncate]): half away from zero; negative digits
// round left of the point; a whole number stays a whole number.
void Round(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::int64_t digits = sqlite3_value_int64(argv[1]);
  const bool truncate = argc > 2 && sqlite3_value_int64(argv[2]) != 0;
  if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER) {
    const std::int64_t v = sqlite3_value_int64(argv[0]);
    if (digits >= 0) return sqlite3_result_int64(ctx, v);
    if (digits < -18) return sqlite3_result_int64(ctx, 0);
    std::int64_t unit = 1;
    for (std::int64_t k = 0; k < -digits; ++k) unit *= 10;
    const std::int64_t rest = v % unit;
    std::int64_t r = v - rest;
    if (!truncate && (rest >= unit / 2 || rest <= -unit / 2)) {
      if (__builtin_add_overflow(r, rest > 0 ? unit : -unit, &r)) {
        return Error(ctx, "Arithmetic overflow error converting expression to data type bigint.");
      }
    }
    return sqlite3_result_int64(ctx, r);
  }
  const double v = sqlite3_value_double(argv[0]);
  if (digits > 15) return sqlite3_result_double(ctx, v);
  const double scale = std::pow(10.0, static_cast<double>(digits));
  const double scaled = v * scale;
  const double r = truncate ? std::trunc(scaled) : std::round(scaled);
  sqlite3_result_double(ctx, r / scale);
}

// A date and time as the server writes one: yyyy-mm-dd, optionally
// followed by " hh:mm:ss" (or "T") and a fraction; false for any other text.
struct DateTime {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t millis = 0;
};

bool ReadDigits(std::string_view s, std::size_t at, std::size_t n, std::int64_t* out) {
  if (at + n > s.size()) return false;
  std::int64_t v = 0;
  for (std::size_t k = at; k < at + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    v = v * 10 + (s[k] - '0');
  }
  *out = v;
  return true;
}

std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, DateTime* t) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  t->day = doy - (153 * mp + 2) / 5 + 1;
  t->month = mp < 10 ? mp + 3 : mp - 9;
  t->year = yoe + era * 400 + (t->month <= 2);
}

std::int64_t DaysInMonth(std::int64_t y, std::int64_t m) {
  return DaysFromCivil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) - DaysFromCivil(y, m, 1);
}

bool ReadDateTime(std::string_view s, DateTime* t) {
  if (!ReadDigits(s, 0, 4, &t->year) || s.size() < 10 || s[4] != '-' || s[7] != '-' ||
      !ReadDigits(s, 5, 2, &t->month) || !ReadDigits(s, 8, 2, &t->day)) {
    return false;
  }
  if (t->month < 1 || t->month > 12 || t->day < 1 || t->day > DaysInMonth(t->year, t->month)) {
    return false;
  }
  if (s.size() == 10) return true;
  if ((s[10] != ' ' && s[10] != 'T') || s.size() < 19 || s[13] != ':' || s[16] != ':' ||
      !ReadDigits(s, 11, 2, &t->hour) || !ReadDigits(s, 14, 2, &t->minute) ||
      !ReadDigits(s, 17, 2, &t->second) || t->hour > 23 || t->minute > 59 || t->second > 59) {
    return false;
  }
  if (s.size() == 19) return true;
  if (s[19] != '.' || s.size() == 20) return false;
  std::int64_t scale = 100;
  for (std::size_t k = 20; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    t->millis += (s[k] - '0') * scale;
    scale /= 10;
  }
  return true;
}

// The date argument of a date function, or false with the conversion
// error set.
bool DateArgument(sqlite3_context* ctx, sqlite3_value* v, DateTime* t) {
  if (sqlite3_value_type(v) == SQLITE_TEXT && ReadDateTime(TextOf(v), t)) return true;
  Error(ctx, "Conversion failed when converting date and/or time from character string.");
  return false;
}

// The date parts and their abbreviations, as the date functions take them.
enum class Part { kYear, kQuarter, kMonth, kDayOfYear, kDay, kWeekday, kHour, kMinute, kSecond,
                  kMillisecond };

bool ReadPart(sqlite3_context* ctx, sqlite3_value* v, const char* function, Part* part) {
  struct Name {
    const char* name;
    Part part;
  };
  static constexpr Name kParts[] = {
      {"year", Part::kYear},       {"yy", Part::kYear},          {"yyyy", Part::kYear},
      {"quarter", Part::kQuarter}, {"qq", Part::kQuarter},       {"q", Part::kQuarter},
      {"month", Part::kMonth},     {"mm", Part::kMonth},         {"m", Part::kMonth},
      {"dayofyear", Part::kDayOfYear}, {"dy", Part::kDayOfYear}, {"y", Part::kDayOfYear},
      {"day", Part::kDay},         {"dd", Part::kDay},           {"d", Part::kDay},
      {"weekday", Part::kWeekday}, {"dw", Part::kWeekday},       {"hour", Part::kHour},
      {"hh", Part::kHour},         {"minute", Part::kMinute},    {"mi", Part::kMinute},
      {"n", Part::kMinute},        {"second", Part::kSecond},    {"ss", Part::kSecond},
      {"s", Part::kSecond},        {"millisecond", Part::kMillisecond},
      {"ms", Part::kMillisecond},
  };
  std::string name(TextOf(v));
  for (char& c : name) c = LowerAscii(c);
  for (const Name& n : kParts) {
    if (name == n.name) {
      *part = n.part;
      return true;
    }
  }
  Error(ctx, std::string(function) + " does not recognize the date part " + name + ".");
  return false;
}

std::int64_t DayNumber(const DateTime& t) { return DaysFromCivil(t.year, t.month, t.day); }

std::int64_t MillisOf(const DateTime& t) {
  return ((DayNumber(t) * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.millis;
}

// DATEPART(part, d), and YEAR, MONTH, DAY. The week starts on Sunday
// (weekday 1), as with the server's default language.
std::int64_t PartOf(const DateTime& t, Part part) {
  switch (part) {
    case Part::kYear: return t.year;
    case Part::kQuarter: return (t.month + 2) / 3;
    case Part::kMonth: return t.month;
    case Part::kDayOfYear: return DayNumber(t) - DaysFromCivil(t.year, 1, 1) + 1;
    case Part::kDay: return t.day;
    case Part::kWeekday: return ((DayNumber(t) + 4) % 7 + 7) % 7 + 1;  // 1970-01-01 was a Thursday
    case Part::kHour: return t.hour;
    case Part::kMinute: return t.minute;
    case Part::kSecond: return t.second;
    case Part::kMillisecond: return t.millis;
  }
  return 0;
}

void DatePartOf(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  Part part;
  DateTime t;
  if (!ReadPart(ctx, argv[0], "datepart", &part) || !DateArgument(ctx, argv[1], &t)) return;
  sqlite3_result_int64(ctx, PartOf(t, part));
}

template <Part kPart>
void DatePart(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  DateTime t;
  if (!DateArgument(ctx, argv[0], &t)) return;
  sqlite3_result_int64(ctx, PartOf(t, kPart));
}

// DATEDIFF(part, a, b): the boundaries of `part` crossed from a to b.
void DateDiff(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  Part part;
  DateTime a;
  DateTime b;
  if (!ReadPart(ctx, argv[0], "datediff", &part) || !DateArgument(ctx, argv[1], &a) ||
      !DateArgument(ctx, argv[2], &b)) {
    return;
  }
  auto floor_div = [](std::int64_t x, std::int64_t d) { return x / d - (x % d < 0 ? 1 : 0); };
  std::int64_t v = 0;
  switch (part) {
    case Part::kYear: v = b.year - a.year; break;
    case Part::kQuarter: v = (b.year * 4 + (b.month - 1) / 3) - (a.year * 4 + (a.month - 1) / 3); break;
    case Part::kMonth: v = (b.year * 12 + b.month) - (a.year * 12 + a.month); break;
    case Part::kDayOfYear:
    case Part::kDay:
    case Part::kWeekday: v = DayNumber(b) - DayNumber(a); break;
    case Part::kHour: v = floor_div(MillisOf(b), 3600000) - floor_div(MillisOf(a), 3600000); break;
    case Part::kMinute: v = floor_div(MillisOf(b), 60000) - floor_div(MillisOf(a), 60000); break;
    case Part::kSecond: v = floor_div(MillisOf(b), 1000) - floor_div(MillisOf(a), 1000); break;
    case Part::kMillisecond: v = MillisOf(b) - MillisOf(a); break;
  }
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return Error(ctx, "The datediff function resulted in an overflow.");
  }
  sqlite3_result_int64(ctx, v);
}

// DATEADD(part, n, d): a month or year added to the end of a longer month
// lands on the last day of the shorter one; the result is written as the
// server writes a date and time.
void DateAdd(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  Part part;
  DateTime t;
  if (!ReadPart(ctx, argv[0], "dateadd", &part) || !DateArgument(ctx, argv[2], &t)) return;
  const std::int64_t n = sqlite3_value_int64(argv[1]);
  if (n < -100000000 || n > 100000000) {
    return Error(ctx, "Adding a value to a 'datetime' column caused an overflow.");
  }
  if (part == Part::kYear || part == Part::kQuarter || part == Part::kMonth) {
    const std::int64_t months = part == Part::kYear ? n * 12 : part == Part::kQuarter ? n * 3 : n;
    const std::int64_t total = t.year * 12 + (t.month - 1) + months;
    t.year = total / 12 - (total % 12 < 0 ? 1 : 0);
    t.month = total - t.year * 12 + 1;
    t.day = std::min(t.day, DaysInMonth(t.year, t.month));
  } else {
    std::int64_t unit = 86400000;
    if (part == Part::kHour) unit = 3600000;
    if (part == Part::kMinute) unit = 60000;
    if (part == Part::kSecond) unit = 1000;
    if (part == Part::kMillisecond) unit = 1;
    std::int64_t ms = MillisOf(t) + n * unit;
    const std::int64_t days = ms / 86400000 - (ms % 86400000 < 0 ? 1 : 0);
    ms -= days * 86400000;
    CivilFromDays(days, &t);
    t.hour = ms / 3600000;
    t.minute = ms / 60000 % 60;
    t.second = ms / 1000 % 60;
    t.millis = ms % 1000;
  }
  if (t.year < 1753 || t.year > 9999) {
    return Error(ctx, "Adding a value to a 'datetime' column caused an overflow.");
  }
  char out[32];
  if (t.millis != 0) {
    std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(t.year), static_cast<long long>(t.month),
                  static_cast<long long>(t.day), static_cast<long long>(t.hour),
                  static_cast<long long>(t.minute), static_cast<long long>(t.second),
                  static_cast<long long>(t.millis));
  } else {
    std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                  static_cast<long long>(t.year), static_cast<long long>(t.month),
                  static_cast<long long>(t.day), static_cast<long long>(t.hour),
                  static_cast<long long>(t.minute), static_cast<long long>(t.second));
  }
  ResultText(ctx, out);
}

// NEWID(): a random version-4 unique identifier, in capitals.
void NewId(sqlite3_context* ctx, int, sqlite3_value**) {
  unsigned char b[16];
  sqlite3_randomness(sizeof b, b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int k = 0; k < 16; ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) s += '-';
    s += kHex[b[k] >> 4];
    s += kHex[b[k] & 0x0F];
  }
  ResultText(ctx, s);
}

// ---- Conversions, session values and the server's text rules ---------------
//
// CAST and CONVERT, the session's values (@@ROWCOUNT, @@TRANCOUNT, DB_NAME,
// SCHEMA_NAME, SERVERPROPERTY), CHAR and NCHAR, UPPER and LOWER of every
// letter, LIKE with character classes, and the collation that compares texts
// as the server's default collation does (case ignored, trailing blanks
// ignored).

// The code point at byte `*i` of a UTF-8 text, moving `*i` past it.
std::uint32_t NextCodePoint(std::string_view s, std::size_t* i) {
  const auto c = static_cast<unsigned char>(s[*i]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  std::uint32_t cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
  ++*i;
  while (extra-- > 0 && *i < s.size() && (static_cast<unsigned char>(s[*i]) & 0xC0) == 0x80) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[*i]) & 0x3F);
    ++*i;
  }
  return cp;
}

std::uint32_t FoldCode(std::uint32_t c) { return c < 0x80 ? static_cast<std::uint32_t>(LowerAscii(static_cast<char>(c))) : c; }

bool IsHexDigitChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A target type of CAST or CONVERT: its name in lower case and its size
// arguments ("varchar(20)", "decimal(12,4)", "nvarchar(max)").
struct TargetType {
  std::string name;
  std::int64_t length = -2;  // -2: none given, -1: max
  std::int64_t precision = 18;
  std::int64_t scale = 0;
  // A whole-number type (bit among them) and its range, for a conversion
  // (ConversionTarget); a bit has the range of bigint, unchecked.
  bool whole_number = false;
  std::int64_t low = 0, high = 0;
};

TargetType ReadTargetType(std::string_view text) {
  TargetType t;
  const std::size_t open = text.find('(');
  t.name = std::string(text.substr(0, open));
  t.name = LowerAscii(t.name);
  if (open == std::string_view::npos) return t;
  std::string args(text.substr(open + 1));
  if (!args.empty() && args.back() == ')') args.pop_back();
  args = LowerAscii(args);
  if (args == "max") {
    t.length = -1;
    return t;
  }
  const std::size_t comma = args.find(',');
  const std::int64_t first = std::strtoll(args.c_str(), nullptr, 10);
  t.length = first;
  t.precision = first;
  if (comma != std::string::npos) t.scale = std::strtoll(args.c_str() + comma + 1, nullptr, 10);
  return t;
}

bool IsOneOfNames(const std::string& name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsIntegerType(const std::string& n) {
  return IsOneOfNames(n, {"bit", "tinyint", "smallint", "int", "integer", "bigint"});
}
bool IsDateType(const std::string& n) {
  return IsOneOfNames(n, {"datetime", "smalldatetime", "datetime2", "date", "time"});
}

// The blanks SQL Server allows around a number it reads from a text.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A whole number written as one: optional sign, digits only.
bool WholeNumberText(std::string_view s, std::int64_t* out) {
  s = TrimBlanks(s);
  if (s.empty()) {
    *out = 0;  // SQL Server converts an empty text to 0
    return true;
  }
  std::size_t k = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (k == s.size()) return false;
  for (std::size_t j = k; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9') return false;
  }
  return TextAsInteger(s, out);
}

// A decimal number written as one (no exponent): digits with one point.
bool DecimalNumberText(std::string_view s, double* out) {
  s = TrimBlanks(s);
  if (s.empty()) return false;
  std::size_t k = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  bool digit = false;
  bool point = false;
  for (std::size_t j = k; j < s.size(); ++j) {
    if (s[j] >= '0' && s[j] <= '9') {
      digit = true;
    } else if (s[j] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit && TextAsDouble(s, out);
}

// The shortest digits that give the double back ("12.5", "0.1").
std::string ShortestDigits(double v) {
  char buf[64];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  std::string s = buf;
  // Whole doubles without an exponent where they fit ("100", not "1e+02").
  if (s.find('e') != std::string::npos && std::fabs(v) < 1e15 && v == std::trunc(v)) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
    s = buf;
  }
  return s;
}

// A number as money's styles write it: 0 two decimals, 1 two decimals with
// a comma every three digits, 2 four decimals.
std::string MoneyText(double v, std::int64_t style) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", style == 2 ? 4 : 2, v);
  std::string s = buf;
  if (style != 1) return s;
  const std::size_t start = (s[0] == '-') ? 1 : 0;
  std::size_t point = s.find('.');
  for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(point) - 3;
       at > static_cast<std::ptrdiff_t>(start); at -= 3) {
    s.insert(static_cast<std::size_t>(at), ",");
  }
  return s;
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A date and time written in one of CONVERT's styles; false for a style
// the server does not know. Styles below 100 write a two-digit year (except
// 0, 8, 9, 13, 14, 20, 21 and 23, which have no other form).
bool DateText(const DateTime& t, std::int64_t style, std::string* out) {
  char buf[64];
  const auto Y = static_cast<long long>(t.year);
  const auto y = static_cast<long long>(t.year % 100);
  const auto M = static_cast<long long>(t.month);
  const auto D = static_cast<long long>(t.day);
  const auto h = static_cast<long long>(t.hour);
  const auto m = static_cast<long long>(t.minute);
  const auto s = static_cast<long long>(t.second);
  const auto ms = static_cast<long long>(t.millis);
  const long long h12 = h % 12 == 0 ? 12 : h % 12;
  const char* ampm = h < 12 ? "AM" : "PM";
  const char* mon = kMonths[t.month - 1];
  const bool century = style >= 100 || style == 0 || style == 8 || style == 9 || style == 13 ||
                       style == 14 || style == 20 || style == 21 || style == 23;
  const std::int64_t base = style >= 100 ? style : style + 100;
  const long long year = century ? Y : y;
  const int yw = century ? 4 : 2;
  switch (style == 0 ? 100 : style == 23 ? 23 : base) {
    case 100: std::snprintf(buf, sizeof buf, "%s %2lld %04lld %2lld:%02lld%s", mon, D, Y, h12, m, ampm); break;
    case 101: std::snprintf(buf, sizeof buf, "%02lld/%02lld/%0*lld", M, D, yw, year); break;
    case 102: std::snprintf(buf, sizeof buf, "%0*lld.%02lld.%02lld", yw, year, M, D); break;
    case 103: std::snprintf(buf, sizeof buf, "%02lld/%02lld/%0*lld", D, M, yw, year); break;
    case 104: std::snprintf(buf, sizeof buf, "%02lld.%02lld.%0*lld", D, M, yw, year); break;
    case 105: std::snprintf(buf, sizeof buf, "%02lld-%02lld-%0*lld", D, M, yw, year); break;
    case 106: std::snprintf(buf, sizeof buf, "%02lld %s %0*lld", D, mon, yw, year); break;
    case 107: std::snprintf(buf, sizeof buf, "%s %02lld, %0*lld", mon, D, yw, year); break;
    case 108: std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", h, m, s); break;
    case 109:
      std::snprintf(buf, sizeof buf, "%s %2lld %04lld %2lld:%02lld:%02lld:%03lld%s", mon, D, Y, h12, m, s,
                    ms, ampm);
      break;
    case 110: std::snprintf(buf, sizeof buf, "%02lld-%02lld-%0*lld", M, D, yw, year); break;
    case 111: std::snprintf(buf, sizeof buf, "%0*lld/%02lld/%02lld", yw, year, M, D); break;
    case 112: std::snprintf(buf, sizeof buf, "%0*lld%02lld%02lld", yw, year, M, D); break;
    case 113:
      std::snprintf(buf, sizeof buf, "%02lld %s %04lld %02lld:%02lld:%02lld:%03lld", D, mon, Y, h, m, s, ms);
      break;
    case 114: std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld:%03lld", h, m, s, ms); break;
    case 120: std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", Y, M, D, h, m, s); break;
    case 121:
      std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", Y, M, D, h, m, s, ms);
      break;
    case 126:
      if (style != 126) return false;
      if (ms != 0) {
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lld", Y, M, D, h, m, s, ms);
      } else {
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", Y, M, D, h, m, s);
      }
      break;
    case 23: std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", Y, M, D); break;
    default: return false;
  }
  if (style == 20 || style == 21) {
    // 20 and 21 are 120 and 121 themselves.
    return DateText(t, style + 100, out);
  }
  *out = buf;
  return true;
}

// A date written as a style reads it (101 mm/dd/yyyy, 103 dd/mm/yyyy, 112
// yyyymmdd, ...), with an optional time "hh:mm[:ss[.fff]]" after a blank or
// 'T'. Without a style (or 0, 100, 120, 121, 126, 23) the forms SQL Server
// reads in any language: yyyy-mm-dd, yyyymmdd, yyyy/mm/dd and mm/dd/yyyy.
bool ReadStyledDate(std::string_view s, std::int64_t style, DateTime* t) {
  s = TrimBlanks(s);
  if (ReadDateTime(s, t)) return true;
  *t = DateTime{};
  std::size_t i = 0;
  auto digits = [&](std::size_t min, std::size_t max, std::int64_t* v) {
    std::size_t n = 0;
    *v = 0;
    while (i < s.size() && n < max && s[i] >= '0' && s[i] <= '9') {
      *v = *v * 10 + (s[i] - '0');
      ++i;
      ++n;
    }
    return n >= min;
  };
  enum class Order { kYmd, kMdy, kDmy } order = Order::kYmd;
  char sep = 0;
  switch (style >= 100 ? style : style + 100) {
    case 101: order = Order::kMdy; sep = '/'; break;
    case 102: sep = '.'; break;
    case 103: order = Order::kDmy; sep = '/'; break;
    case 104: order = Order::kDmy; sep = '.'; break;
    case 105: order = Order::kDmy; sep = '-'; break;
    case 110: order = Order::kMdy; sep = '-'; break;
    case 111: sep = '/'; break;
    case 112: sep = 0; break;
    default:
      // The forms every language reads.
      if (s.size() >= 8 && s.find_first_not_of("0123456789") >= 8) {
        sep = 0;
      } else if (s.find('/') == 4) {
        sep = '/';
      } else {
        order = Order::kMdy;
        sep = '/';
      }
      break;
  }
  std::int64_t a = 0, b = 0, c = 0;
  if (sep == 0) {
    if (!digits(4, 4, &a) || !digits(2, 2, &b) || !digits(2, 2, &c)) return false;
  } else {
    const bool year_first = order == Order::kYmd;
    if (!digits(year_first ? 4 : 1, year_first ? 4 : 2, &a) || i >= s.size() || s[i++] != sep ||
        !digits(1, 2, &b) || i >= s.size() || s[i++] != sep || !digits(year_first ? 1 : 4, year_first ? 2 : 4, &c)) {
      return false;
    }
  }
  if (order == Order::kYmd) { t->year = a; t->month = b; t->day = c; }
  if (order == Order::kMdy) { t->month = a; t->day = b; t->year = c; }
  if (order == Order::kDmy) { t->day = a; t->month = b; t->year = c; }
  if (t->year < 1 || t->month < 1 || t->month > 12 || t->day < 1 || t->day > DaysInMonth(t->year, t->month)) {
    return false;
  }
  if (i == s.size()) return true;
  if (s[i] != ' ' && s[i] != 'T') return false;
  ++i;
  if (!digits(1, 2, &t->hour) || i >= s.size() || s[i++] != ':' || !digits(2, 2, &t->minute)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!digits(2, 2, &t->second)) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      std::int64_t scale = 100;
      const std::size_t from = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        t->millis += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      if (i == from) return false;
    }
  }
  return i == s.size() && t->hour <= 23 && t->minute <= 59 && t->second <= 59;
}

// The text a date or time type holds, as the server writes it.
std::string StoredDateText(const DateTime& t, const std::string& type) {
  char buf[64];
  const auto Y = static_cast<long long>(t.year), M = static_cast<long long>(t.month),
             D = static_cast<long long>(t.day), h = static_cast<long long>(t.hour),
             m = static_cast<long long>(t.minute), s = static_cast<long long>(t.second),
             ms = static_cast<long long>(t.millis);
  if (type == "date") {
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", Y, M, D);
  } else if (type == "time") {
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld0000", h, m, s, ms);
  } else if (type == "smalldatetime") {
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:00", Y, M, D, h, m);
  } else if (type == "datetime2") {
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld0000", Y, M, D, h, m, s, ms);
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", Y, M, D, h, m, s, ms);
  }
  return buf;
}

// The largest magnitude of a whole-number type; 0 for none.
std::int64_t IntegerLimit(const std::string& type, std::int64_t* low) {
  if (type == "tinyint") { *low = 0; return 255; }
  if (type == "smallint") { *low = -32768; return 32767; }
  if (type == "int" || type == "integer") { *low = std::numeric_limits<std::int32_t>::min(); return std::numeric_limits<std::int32_t>::max(); }
  *low = std::numeric_limits<std::int64_t>::min();
  return std::numeric_limits<std::int64_t>::max();
}

std::string TypeWord(const std::string& type) { return type == "integer" ? "int" : type; }

// The characters a text type of `length` keeps: a cast without a length
// keeps 30, as SQL Server's does.
std::string FitText(sqlite3_context* ctx, std::string text, const TargetType& to, bool from_number,
                    bool* failed) {
  const std::int64_t n = to.length == -2 ? (to.name == "text" || to.name == "ntext" ? -1 : 30)
                         : to.name == "sysname" ? 128 : to.length;
  *failed = false;
  const auto count = static_cast<std::int64_t>(CharCount(text));
  if (n >= 0 && count > n) {
    if (from_number) {
      if (to.name == "nchar" || to.name == "nvarchar") {
        Error(ctx, "Arithmetic overflow error converting expression to data type " + to.name + ".");
        *failed = true;
        return {};
      }
      return "*";  // a number too long for a char or varchar, as SQL Server writes it
    }
    text = std::string(CharRange(text, 0, n));
  }
  if ((to.name == "char" || to.name == "nchar") && n > count) text.append(static_cast<std::size_t>(n - count), ' ');
  return text;
}

// The value a conversion reads: its storage class, its text when it is
// one, and CONVERT's style when one was given.
struct ConvertSource {
  sqlite3_value* value;
  int type;
  std::string text;
  bool styled;
  std::int64_t style;
};

// To a whole-number type (bit among them): a text must be a whole number
// ('true' and 'false' for a bit), and the value must fit the type.
void ConvertToInteger(sqlite3_context* ctx, const ConvertSource& from, const TargetType& to) {
  std::int64_t i = 0;
  if (from.type == SQLITE_INTEGER) {
    i = sqlite3_value_int64(from.value);
  } else if (from.type == SQLITE_FLOAT) {
    const double d = std::trunc(sqlite3_value_double(from.value));
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) {
      return Error(ctx, "Arithmetic overflow error converting expression to data type " + TypeWord(to.name) + ".");
    }
    i = static_cast<std::int64_t>(d);
  } else if (from.type == SQLITE_TEXT) {
    if (to.name == "bit" && (TrimBlanks(from.text) == "true" || TrimBlanks(from.text) == "TRUE")) {
      return sqlite3_result_int64(ctx, 1);
    }
    if (to.name == "bit" && (TrimBlanks(from.text) == "false" || TrimBlanks(from.text) == "FALSE")) {
      return sqlite3_result_int64(ctx, 0);
    }
    if (!WholeNumberText(from.text, &i)) {
      return Error(ctx, "Conversion failed when converting the nvarchar value '" + from.text +
                            "' to data type " + TypeWord(to.name) + ".");
    }
  } else {
    const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(from.value));
    const int n = sqlite3_value_bytes(from.value);
    std::uint64_t u = 0;
    for (int k = n > 8 ? n - 8 : 0; k < n; ++k) u = (u << 8) | p[k];
    i = static_cast<std::int64_t>(u);
  }
  if (to.name == "bit") return sqlite3_result_int64(ctx, i != 0 ? 1 : 0);
  if (i < to.low || i > to.high) {
    return Error(ctx, "Arithmetic overflow error converting expression to data type " + TypeWord(to.name) + ".");
  }
  return sqlite3_result_int64(ctx, i);
}

// To decimal, numeric, money, smallmoney, float or real: a text must be a
// number, rounded to the type's scale, and the value must fit its precision.
void ConvertToNumber(sqlite3_context* ctx, const ConvertSource& from, const TargetType& to) {
  double d = 0;
  if (from.type == SQLITE_INTEGER || from.type == SQLITE_FLOAT) {
    d = sqlite3_value_double(from.value);
    if (from.type == SQLITE_INTEGER && (to.name == "float" || to.name == "real")) {
      return sqlite3_result_double(ctx, d);
    }
  } else if (from.type == SQLITE_TEXT) {
    const bool ok = to.name == "float" || to.name == "real" ? TextAsDouble(TrimBlanks(from.text), &d)
                                                            : DecimalNumberText(from.text, &d);
    if (!ok) {
      if (to.name == "money" || to.name == "smallmoney") {
        return Error(ctx, "Cannot convert a char value to money. The char value has incorrect syntax.");
      }
      return Error(ctx, "Error converting data type nvarchar to " + to.name + ".");
    }
  } else {
    return Error(ctx, "Explicit conversion from data type varbinary to " + to.name + " is not allowed.");
  }
  if (to.name == "float" || to.name == "real") return sqlite3_result_double(ctx, d);
  const bool money = to.name == "money" || to.name == "smallmoney";
  const std::int64_t scale = money ? 4 : to.scale;
  const std::int64_t precision = money ? 19 : to.precision;
  const double unit = std::pow(10.0, static_cast<double>(scale));
  const double rounded = std::round(d * unit) / unit;
  const double limit = money ? (to.name == "money" ? 922337203685477.5807 : 214748.3647)
                             : std::pow(10.0, static_cast<double>(precision - scale));
  if (std::fabs(rounded) >= limit && !(money && std::fabs(rounded) == limit)) {
    return Error(ctx, std::string("Arithmetic overflow error converting ") +
                          (from.type == SQLITE_TEXT ? "nvarchar" : "numeric") + " to data type " +
                          (money ? to.name : std::string("numeric")) + ".");
  }
  if (scale == 0 && std::fabs(rounded) < 9e18) return sqlite3_result_int64(ctx, static_cast<std::int64_t>(rounded));
  return sqlite3_result_double(ctx, rounded);
}

// To a character type: a number or date written in the style, bytes as
// they are (or in hex for styles 1 and 2), fitted to the type's length.
void ConvertToText(sqlite3_context* ctx, const ConvertSource& from, const TargetType& to) {
  std::string out;
  bool number = false;
  if (from.type == SQLITE_INTEGER) {
    out = std::to_string(sqlite3_value_int64(from.value));
    if (from.styled && (from.style == 1 || from.style == 2)) out = MoneyText(sqlite3_value_double(from.value), from.style);
    number = true;
  } else if (from.type == SQLITE_FLOAT) {
    const double d = sqlite3_value_double(from.value);
    out = from.styled && from.style >= 0 && from.style <= 2 ? MoneyText(d, from.style) : ShortestDigits(d);
    number = true;
  } else if (from.type == SQLITE_TEXT) {
    DateTime t;
    out = from.text;
    if (from.styled && from.style != 0 && ReadDateTime(TrimBlanks(from.text), &t)) {
      if (!DateText(t, from.style, &out)) {
        return Error(ctx, std::to_string(from.style) +
                              " is not a valid style number when converting from datetime to a character string.");
      }
    } else if (from.styled && from.style == 0 && ReadDateTime(TrimBlanks(from.text), &t) && from.text.size() > 10) {
      (void)DateText(t, 0, &out);
    }
  } else {
    const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(from.value));
    const int n = sqlite3_value_bytes(from.value);
    if (from.styled && (from.style == 1 || from.style == 2)) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out = from.style == 1 ? "0x" : "";
      for (int k = 0; k < n; ++k) {
        out += kHex[p[k] >> 4];
        out += kHex[p[k] & 0x0F];
      }
    } else {
      out.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    }
  }
  bool failed = false;
  out = FitText(ctx, std::move(out), to, number, &failed);
  if (failed) return;
  return ResultText(ctx, out);
}

// To a date or time type: a text read in the style, a number as days after
// 1900-01-01 (datetime and smalldatetime), written as the type stores it.
void ConvertToDate(sqlite3_context* ctx, const ConvertSource& from, const TargetType& to) {
  DateTime t;
  if (from.type == SQLITE_TEXT) {
    if (!ReadStyledDate(from.text, from.styled ? from.style : 0, &t) || (to.name != "time" && t.year < 1753 && to.name != "date" && to.name != "datetime2")) {
      return Error(ctx, "Conversion failed when converting date and/or time from character string.");
    }
  } else if ((from.type == SQLITE_INTEGER || from.type == SQLITE_FLOAT) && (to.name == "datetime" || to.name == "smalldatetime")) {
    // A number is days after 1900-01-01, its fraction the time of day.
    const double d = sqlite3_value_double(from.value);
    const double days = std::floor(d);
    const auto ms = static_cast<std::int64_t>(std::llround((d - days) * 86400000.0));
    CivilFromDays(DaysFromCivil(1900, 1, 1) + static_cast<std::int64_t>(days), &t);
    t.hour = ms / 3600000;
    t.minute = ms / 60000 % 60;
    t.second = ms / 1000 % 60;
    t.millis = ms % 1000;
    if (t.year < 1753 || t.year > 9999) {
      return Error(ctx, "Arithmetic overflow error converting expression to data type " + to.name + ".");
    }
  } else {
    return Error(ctx, std::string("Explicit conversion from data type ") +
                          (from.type == SQLITE_BLOB ? "varbinary" : from.type == SQLITE_INTEGER ? "int" : "float") +
                          " to " + to.name + " is not allowed.");
  }
  return ResultText(ctx, StoredDateText(t, to.name));
}

// To uniqueidentifier: a text of its form, in upper case.
void ConvertToUniqueIdentifier(sqlite3_context* ctx, const ConvertSource& from) {
  std::string s(TrimBlanks(from.type == SQLITE_TEXT ? std::string_view(from.text) : std::string_view()));
  bool ok = from.type == SQLITE_TEXT && s.size() == 36;
  for (std::size_t k = 0; ok && k < s.size(); ++k) {
    ok = (k == 8 || k == 13 || k == 18 || k == 23) ? s[k] == '-' : IsHexDigitChar(s[k]);
    s[k] = static_cast<char>(s[k] >= 'a' && s[k] <= 'f' ? s[k] - 'a' + 'A' : s[k]);
  }
  if (!ok) return Error(ctx, "Conversion failed when converting from a character string to uniqueidentifier.");
  return ResultText(ctx, s);
}

// To binary, varbinary or image: bytes as they are, an integer's big-endian
// bytes, a text's UTF-16 bytes or its hex in styles 1 and 2, fitted to the
// type's length.
void ConvertToBinary(sqlite3_context* ctx, const ConvertSource& from, const TargetType& to) {
  std::string bytes;
  if (from.type == SQLITE_BLOB) {
    bytes.assign(static_cast<const char*>(sqlite3_value_blob(from.value)), static_cast<std::size_t>(sqlite3_value_bytes(from.value)));
  } else if (from.type == SQLITE_INTEGER) {
    const std::int64_t i = sqlite3_value_int64(from.value);
    const int n = i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max() ? 4 : 8;
    for (int k = n - 1; k >= 0; --k) bytes += static_cast<char>((static_cast<std::uint64_t>(i) >> (8 * k)) & 0xFF);
  } else if (from.type == SQLITE_TEXT && from.styled && (from.style == 1 || from.style == 2)) {
    std::string_view hex = from.text;
    if (from.style == 1) {
      if (hex.size() < 2 || hex[0] != '0' || (hex[1] != 'x' && hex[1] != 'X')) {
        return Error(ctx, "Error converting data type nvarchar to varbinary.");
      }
      hex.remove_prefix(2);
    }
    if (hex.size() % 2 != 0) return Error(ctx, "Error converting data type nvarchar to varbinary.");
    for (std::size_t k = 0; k < hex.size(); k += 2) {
      if (!IsHexDigitChar(hex[k]) || !IsHexDigitChar(hex[k + 1])) {
        return Error(ctx, "Error converting data type nvarchar to varbinary.");
      }
      bytes += static_cast<char>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16));
    }
  } else if (from.type == SQLITE_TEXT) {
    // The server's texts are nvarchar: their UTF-16 bytes, low byte first.
    const auto* p = static_cast<const char*>(sqlite3_value_text16le(from.value));
    bytes.assign(p, static_cast<std::size_t>(sqlite3_value_bytes16(from.value)));
  } else {
    return Error(ctx, "Explicit conversion from data type float to " + to.name + " is not allowed.");
  }
  const std::int64_t n = to.length == -2 ? (to.name == "image" ? -1 : 30) : to.length;
  if (n >= 0 && static_cast<std::int64_t>(bytes.size()) > n) bytes.resize(static_cast<std::size_t>(n));
  if (to.name == "binary" && n > static_cast<std::int64_t>(bytes.size())) bytes.append(static_cast<std::size_t>(n) - bytes.size(), '\0');
  return sqlite3_result_blob64(ctx, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

// CAST(value AS type) and CONVERT(type, value[, style]) with SQL Server's
// rules: a text that is no number fails to convert to a number (never 0),
// a whole-number type out of range overflows, a text type keeps its length
// (30 without one), dates are read and written in the styles.
void ConvertValue(sqlite3_context* ctx, sqlite3_value* v, const TargetType& to, sqlite3_value* style_value) {
  const int vt = sqlite3_value_type(v);
  if (vt == SQLITE_NULL || (style_value != nullptr && sqlite3_value_type(style_value) == SQLITE_NULL)) {
    return sqlite3_result_null(ctx);
  }
  const ConvertSource from{v, vt, vt == SQLITE_TEXT ? std::string(TextOf(v)) : std::string(), style_value != nullptr,
                           style_value != nullptr ? sqlite3_value_int64(style_value) : 0};
  if (to.whole_number) return ConvertToInteger(ctx, from, to);
  if (IsOneOfNames(to.name, {"decimal", "numeric", "money", "smallmoney", "float", "real"})) {
    return ConvertToNumber(ctx, from, to);
  }
  if (ado::IsCharacterTypeName(to.name)) return ConvertToText(ctx, from, to);
  if (IsDateType(to.name)) return ConvertToDate(ctx, from, to);
  if (to.name == "uniqueidentifier") return ConvertToUniqueIdentifier(ctx, from);
  if (IsOneOfNames(to.name, {"binary", "varbinary", "image"})) return ConvertToBinary(ctx, from, to);
  Error(ctx, "Type " + to.name + " is not a defined system type.");
}

// The target of CAST or CONVERT from its type's text, with what a
// conversion to it asks of the type on each row.
TargetType ConversionTarget(std::string_view text) {
  TargetType to = ReadTargetType(text);
  to.whole_number = IsIntegerType(to.name);
  if (to.whole_number) to.high = IntegerLimit(to.name, &to.low);
  return to;
}

// Converts argv[value] to the type named by argv[type]. The type's text is
// a constant of the statement, as the translation writes it, so what was
// read of it is kept beside that argument (SQLite's auxiliary data) for the
// statement's next rows instead of being read again for each row: a
// checksum summed over a million rows converts a million times. SQLite
// keeps it only for a constant argument, and may free it as soon as it is
// handed over, so it is handed over last.
void ConvertTo(sqlite3_context* ctx, sqlite3_value** argv, int value, int type, sqlite3_value* style) {
  if (const auto* known = static_cast<const TargetType*>(sqlite3_get_auxdata(ctx, type))) {
    return ConvertValue(ctx, argv[value], *known, style);
  }
  auto read = std::make_unique<TargetType>(ConversionTarget(TextOf(argv[type])));
  ConvertValue(ctx, argv[value], *read, style);
  sqlite3_set_auxdata(ctx, type, read.release(), [](void* p) { delete static_cast<TargetType*>(p); });
}

// tq_cast(value, 'type'): CAST(value AS type).
void Cast(sqlite3_context* ctx, int, sqlite3_value** argv) { ConvertTo(ctx, argv, 0, 1, nullptr); }

// tq_convert('type', value[, style]): CONVERT(type, value[, style]).
void Convert(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  ConvertTo(ctx, argv, 1, 0, argc > 2 ? argv[2] : nullptr);
}

// @@ROWCOUNT: the rows the session's previous statement affected or read.
void RowCount(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int64(ctx, Settings(ctx).row_count);
}

// @@TRANCOUNT: 1 inside the session's transaction, else 0.
void TranCount(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int64(ctx, sqlite3_get_autocommit(sqlite3_context_db_handle(ctx)) ? 0 : 1);
}

// SCOPE_IDENTITY() and @@IDENTITY: no table of this server has an identity
// column, so no statement ever inserted an identity value.
void NoIdentity(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_null(ctx); }

// DB_NAME([id]): the session's database, or the one with that id (the
// databases of the server numbered from 5 in the order of their names, as
// sys.databases lists them); NULL for no such id.
void DbName(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const FunctionSettings& s = Settings(ctx);
  if (argc == 0) return ResultText(ctx, s.database);
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::int64_t id = sqlite3_value_int64(argv[0]);
  const std::vector<std::string> names = s.list_databases ? s.list_databases() : std::vector<std::string>{};
  if (id < kFirstDatabaseId || id >= kFirstDatabaseId + static_cast<std::int64_t>(names.size())) {
    return sqlite3_result_null(ctx);
  }
  ResultText(ctx, names[static_cast<std::size_t>(id - kFirstDatabaseId)]);
}

// DB_ID([name]): the id DB_NAME takes, without regard to case; NULL for a
// name that is no database of the server.
void DbId(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const FunctionSettings& s = Settings(ctx);
  if (argc == 1 && sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const std::string want(argc == 0 ? std::string_view(s.database) : TextOf(argv[0]));
  const std::vector<std::string> names = s.list_databases ? s.list_databases() : std::vector<std::string>{};
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k].size() == want.size() && FindNoCase(names[k], want, 0) == 0) {
      return sqlite3_result_int64(ctx, kFirstDatabaseId + static_cast<std::int64_t>(k));
    }
  }
  sqlite3_result_null(ctx);
}

// SCHEMA_NAME([id]): the schemas sys.schemas lists; every object of this
// server is in dbo.
void SchemaName(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc == 0) return ResultText(ctx, "dbo");
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::int64_t id = sqlite3_value_int64(argv[0]);
  for (const SchemaEntry& e : kSchemas) {
    if (e.id == id) return ResultText(ctx, e.name);
  }
  sqlite3_result_null(ctx);
}

// SERVERPROPERTY(name): what the server says of itself; NULL for a
// property it does not know, as SQL Server answers.
void ServerProperty(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::string name(TextOf(argv[0]));
  name = LowerAscii(name);
  for (const ServerPropertyEntry& p : kServerProperties) {
    if (name == p.name) {
      if (p.text != nullptr) return ResultText(ctx, p.text);
      return sqlite3_result_int64(ctx, p.number);
    }
  }
  sqlite3_result_null(ctx);
}

void AppendUtf8(std::string* out, std::uint32_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// CHAR(n): the character of code n from 0 to 255 (128 to 255 as Latin-1),
// NULL outside them; one argument only. NCHAR(n): the Unicode character n,
// NULL outside 0 to 0x10FFFF.
template <bool kNational>
void CharOf(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1) {
    return Error(ctx, std::string("The ") + (kNational ? "nchar" : "char") +
                          " function requires 1 argument(s).");
  }
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::int64_t n = sqlite3_value_int64(argv[0]);
  if (n < 0 || n > (kNational ? 0x10FFFF : 255) || (n >= 0xD800 && n <= 0xDFFF)) {
    return sqlite3_result_null(ctx);
  }
  std::string out;
  AppendUtf8(&out, static_cast<std::uint32_t>(n));
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// ASCII(x): the code of the first character (its low byte beyond 255), NULL
// for an empty text.
void AsciiOf(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::string_view s = TextOf(argv[0]);
  if (s.empty()) return sqlite3_result_null(ctx);
  std::size_t i = 0;
  const std::uint32_t cp = NextCodePoint(s, &i);
  sqlite3_result_int64(ctx, cp <= 255 ? cp : '?');
}

// UPPER(x), LOWER(x): every letter, not only ASCII's, as SQL Server
// changes them.
template <bool kUpper>
void ChangeCase(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  const std::string_view s = TextOf(argv[0]);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = NextCodePoint(s, &i);
    if (cp < 0x80) {
      if (kUpper && cp >= 'a' && cp <= 'z') cp -= 32;
      if (!kUpper && cp >= 'A' && cp <= 'Z') cp += 32;
    } else if (utf8 != static_cast<locale_t>(nullptr)) {
      cp = static_cast<std::uint32_t>(kUpper ? towupper_l(static_cast<wint_t>(cp), utf8)
                                             : towlower_l(static_cast<wint_t>(cp), utf8));
    }
    AppendUtf8(&out, cp);
  }
  ResultText(ctx, out);
}

// x LIKE pattern [ESCAPE c] as Transact-SQL reads it: '%' any run, '_' one
// character, "[abc]", "[a-c]" and "[^a]" one character of (or not of) a
// set; ASCII letters match without regard to case, as the server's
// collation compares; every other character, blanks included, stands for
// itself.
bool LikeMatch(std::string_view s, std::size_t si, std::string_view p, std::size_t pi, std::uint32_t escape,
               int depth) {
  if (depth > 10000) return false;
  while (pi < p.size()) {
    std::size_t next = pi;
    const std::uint32_t pc = NextCodePoint(p, &next);
    if (pc == escape) {
      std::size_t after = next;
      if (after >= p.size()) return false;
      const std::uint32_t lit = NextCodePoint(p, &after);
      if (si >= s.size()) return false;
      std::size_t sn = si;
      const std::uint32_t sc = NextCodePoint(s, &sn);
      if (FoldCode(sc) != FoldCode(lit)) return false;
      si = sn;
      pi = after;
      continue;
    }
    if (pc == '%') {
      while (next < p.size() && p[next] == '%') ++next;
      if (next >= p.size()) return true;
      for (std::size_t k = si; k <= s.size();) {
        if (LikeMatch(s, k, p, next, escape, depth + 1)) return true;
        if (k == s.size()) break;
        (void)NextCodePoint(s, &k);
      }
      return false;
    }
    if (si >= s.size()) return false;
    std::size_t sn = si;
    const std::uint32_t sc = NextCodePoint(s, &sn);
    if (pc == '_') {
      si = sn;
      pi = next;
      continue;
    }
    if (pc == '[') {
      std::size_t k = next;
      bool negate = false;
      if (k < p.size() && p[k] == '^') {
        negate = true;
        ++k;
      }
      bool found = false;
      bool closed = false;
      bool first = true;
      while (k < p.size()) {
        std::size_t at = k;
        const std::uint32_t c = NextCodePoint(p, &at);
        if (c == ']' && !first) {
          closed = true;
          k = at;
          break;
        }
        first = false;
        std::uint32_t high = c;
        if (at + 1 < p.size() && p[at] == '-' && p[at + 1] != ']') {
          ++at;
          high = NextCodePoint(p, &at);
        }
        if (FoldCode(sc) >= FoldCode(c) && FoldCode(sc) <= FoldCode(high)) found = true;
        if (sc >= c && sc <= high) found = true;
        k = at;
      }
      if (!closed) {
        // An unclosed '[' stands for itself.
        if (sc != '[') return false;
        si = sn;
        pi = next;
        continue;
      }
      if (found == negate) return false;
      si = sn;
      pi = k;
      continue;
    }
    if (FoldCode(sc) != FoldCode(pc)) return false;
    si = sn;
    pi = next;
  }
  return si == s.size();
}

void Like(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // SQLite calls like(pattern, value[, escape]).
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::uint32_t escape = 0xFFFFFFFF;
  if (argc > 2) {
    const std::string_view e = TextOf(argv[2]);
    std::size_t i = 0;
    if (CharCount(e) != 1) return Error(ctx, "The invalid escape character \"" + std::string(e) + "\" was specified in a LIKE predicate.");
    escape = NextCodePoint(e, &i);
  }
  const std::string_view pattern = TextOf(argv[0]);
  const std::string_view value = TextOf(argv[1]);
  sqlite3_result_int(ctx, LikeMatch(value, 0, pattern, 0, escape, 0) ? 1 : 0);
}

// The server's default collation: letters compare without regard to case
// (ASCII's, as the engine's own NOCASE has always folded them, so that
// the order of an index already in a file holds), and a shorter text
// compares as if padded with blanks ('a' = 'a  ').
int CompareText(void*, int na, const void* a, int nb, const void* b) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  while (na > 0 && x[na - 1] == ' ') --na;
  while (nb > 0 && y[nb - 1] == ' ') --nb;
  const int n = na < nb ? na : nb;
  for (int k = 0; k < n; ++k) {
    const auto fx = static_cast<unsigned char>(LowerAscii(static_cast<char>(x[k])));
    const auto fy = static_cast<unsigned char>(LowerAscii(static_cast<char>(y[k])));
    if (fx != fy) return fx < fy ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

// AVG(x) as SQL Server computes it: of whole numbers a whole number,
// truncated towards zero (avg of 1 and 2 is 1), of any fractional one a
// double; NULLs are left out and no value at all gives NULL.
// The engine hands the state over zero-filled and aligned for 8 bytes,
// never constructed: every member starts as zero.
struct Average {
  std::int64_t count;
  bool fractional;  // a value was not a whole number
  bool overflow;    // the sum of the whole numbers left 64 bits
  std::int64_t whole;
  double sum;
};

void AverageStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL) return;
  auto* a = static_cast<Average*>(sqlite3_aggregate_context(ctx, sizeof(Average)));
  if (a == nullptr) return sqlite3_result_error_nomem(ctx);
  if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
    return Error(ctx, "Operand data type nvarchar is invalid for avg operator.");
  }
  ++a->count;
  if (type == SQLITE_INTEGER) {
    a->overflow = a->overflow || __builtin_add_overflow(a->whole, sqlite3_value_int64(argv[0]), &a->whole);
  } else {
    a->fractional = true;
  }
  a->sum += sqlite3_value_double(argv[0]);
}

// A value leaving a window's frame (AVG(x) OVER (... ROWS ...)).
void AverageInverse(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const int type = sqlite3_value_type(argv[0]);
  auto* a = static_cast<Average*>(sqlite3_aggregate_context(ctx, sizeof(Average)));
  if (type == SQLITE_NULL || a == nullptr || type == SQLITE_TEXT || type == SQLITE_BLOB) return;
  --a->count;
  if (type == SQLITE_INTEGER) {
    a->overflow = a->overflow || __builtin_sub_overflow(a->whole, sqlite3_value_int64(argv[0]), &a->whole);
  }
  a->sum -= sqlite3_value_double(argv[0]);
}

void AverageValue(sqlite3_context* ctx) {
  auto* a = static_cast<Average*>(sqlite3_aggregate_context(ctx, 0));
  if (a == nullptr || a->count == 0) return sqlite3_result_null(ctx);
  if (!a->fractional && a->overflow) {
    return Error(ctx, "Arithmetic overflow error converting expression to data type bigint.");
  }
  if (!a->fractional) return sqlite3_result_int64(ctx, a->whole / a->count);
  sqlite3_result_double(ctx, a->sum / static_cast<double>(a->count));
}

// NULLIF(a, b): NULL when a equals b as '=' compares them (texts without
// regard to case and trailing blanks, a text next to a number as that
// number), else a.
void NullIf(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* a = argv[0];
  sqlite3_value* b = argv[1];
  const int ta = sqlite3_value_type(a);
  const int tb = sqlite3_value_type(b);
  if (ta == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (tb == SQLITE_NULL) return sqlite3_result_value(ctx, a);
  bool equal = false;
  if (ta == SQLITE_TEXT && tb == SQLITE_TEXT) {
    const std::string_view x = TextOf(a);
    const std::string_view y = TextOf(b);
    equal = CompareText(nullptr, static_cast<int>(x.size()), x.data(), static_cast<int>(y.size()), y.data()) == 0;
  } else if (ta == SQLITE_BLOB || tb == SQLITE_BLOB) {
    equal = ta == tb && sqlite3_value_bytes(a) == sqlite3_value_bytes(b) &&
            std::memcmp(sqlite3_value_blob(a), sqlite3_value_blob(b), static_cast<std::size_t>(sqlite3_value_bytes(a))) == 0;
  } else {
    Operands n;
    if (!ReadNumbers(ctx, a, b, &n)) return;
    equal = n.integers ? n.ia == n.ib : n.da == n.db;
  }
  if (equal) return sqlite3_result_null(ctx);
  sqlite3_result_value(ctx, a);
}

}  // namespace

int InstallFunctions(sqlite3* db, const FunctionSettings* settings) {
  struct Entry {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
  };
  static constexpr Entry kFunctions[] = {
      {kPlusFunction, 2, &Plus, false},
      {kDivideFunction, 2, &Divide<false>, true},
      {kModuloFunction, 2, &Divide<true>, true},
      {"len", 1, &Len, true},
      {"datalength", 1, &DataLength, true},
      {"charindex", 2, &CharIndex, true},
      {"charindex", 3, &CharIndex, true},
      {"left", 2, &LeftRight<true>, true},
      {"right", 2, &LeftRight<false>, true},
      {"substring", 3, &Substring, true},
      {"replace", 3, &Replace, true},
      {"replicate", 2, &Replicate, true},
      {"round", 2, &Round, true},
      {"round", 3, &Round, true},
      {"year", 1, &DatePart<Part::kYear>, true},
      {"month", 1, &DatePart<Part::kMonth>, true},
      {"day", 1, &DatePart<Part::kDay>, true},
      {"datepart", 2, &DatePartOf, true},
      {"datediff", 3, &DateDiff, true},
      {"dateadd", 3, &DateAdd, true},
      {"newid", 0, &NewId, false},
  };
  // Transact-SQL's conversions, session values and text functions, and
  // the functions of SQLite's that mean something else in Transact-SQL
  // (char, upper, lower, like), replaced on this connection.
  static constexpr Entry kTransactSql[] = {
      {kCastFunction, 2, &Cast, true},
      {kConvertFunction, 2, &Convert, true},
      {kConvertFunction, 3, &Convert, true},
      {kRowCountFunction, 0, &RowCount, false},
      {kTranCountFunction, 0, &TranCount, false},
      {kIdentityFunction, 0, &NoIdentity, false},
      {"scope_identity", 0, &NoIdentity, false},
      {"db_name", 0, &DbName, false},
      {"db_name", 1, &DbName, false},
      {"db_id", 0, &DbId, false},
      {"db_id", 1, &DbId, false},
      {"schema_name", 0, &SchemaName, true},
      {"schema_name", 1, &SchemaName, true},
      {"serverproperty", 1, &ServerProperty, true},
      {"char", -1, &CharOf<false>, true},
      {"nchar", -1, &CharOf<true>, true},
      {"ascii", 1, &AsciiOf, true},
      {"upper", 1, &ChangeCase<true>, true},
      {"lower", 1, &ChangeCase<false>, true},
      {"like", 2, &Like, true},
      {"like", 3, &Like, true},
      {"nullif", 2, &NullIf, true},
  };
  int rc = sqlite3_create_collation(db, "NOCASE", SQLITE_UTF8, nullptr, &CompareText);
  auto install = [&](const auto& table) {
    for (const Entry& f : table) {
      if (rc != SQLITE_OK) break;
      const int flags =
          SQLITE_UTF8 | SQLITE_INNOCUOUS | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
      rc = sqlite3_create_function_v2(db, f.name, f.args, flags,
                                      const_cast<FunctionSettings*>(settings), f.fn, nullptr,
                                      nullptr, nullptr);
    }
  };
  install(kFunctions);
  install(kTransactSql);
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_window_function(db, "avg", 1, SQLITE_UTF8 | SQLITE_INNOCUOUS | SQLITE_DETERMINISTIC,
                                        nullptr, &AverageStep, &AverageValue, &AverageValue,
                                        &AverageInverse, nullptr);
  }
  return rc;
}

}  // namespace sqlserver::internal
