// Transact-SQL built-in functions and the '+' operator on a session's
// connection. Each follows SQL Server's rules for NULL, empty texts and
// trailing blanks; texts are UTF-8 in the engine and counted in characters.

#include "functions.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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
  int rc = SQLITE_OK;
  for (const Entry& f : kFunctions) {
    if (rc != SQLITE_OK) break;
    const int flags = SQLITE_UTF8 | SQLITE_INNOCUOUS | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    rc = sqlite3_create_function_v2(db, f.name, f.args, flags,
                                    const_cast<FunctionSettings*>(settings), f.fn, nullptr,
                                    nullptr, nullptr);
  }
  return rc;
}

}  // namespace sqlserver::internal
