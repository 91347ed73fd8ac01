// How a session reads the values of a row and binds the values of parameters:
// the ADO type of a declared column type, the Variant of a stored value, and
// the stored form of a parameter.

#include "session_values.h"

#include "session.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "ado/sql_types.h"
#include "automation/conversion.h"

namespace sqlserver::internal {

namespace {

// ---- Types -----------------------------------------------------------------

// A value of column `column` that the type it is read as cannot hold: the
// runtime's overflow error, naming the column.
[[noreturn]] void Overflow(const char* column, std::string_view problem) {
  automation::Raise(automation::kErrOverflow,
                    Text("Arithmetic overflow error for column \"" +
                         std::string(column ? column : "") + "\": " + std::string(problem) + "."));
}

[[noreturn]] void DeclaredTypeOverflow(const char* column, std::string_view decl) {
  Overflow(column, "its declared type " + std::string(decl) + " holds a number out of range");
}

// The whole numbers in the parentheses of a declared type, "(18,2)" or
// "(20)", read in any locale; a part that is no number leaves its default 0.
// A number beyond 32 bits raises the overflow error naming the column.
std::array<std::int32_t, 2> TypeArguments(std::string_view args, std::string_view decl,
                                          const char* column) {
  std::array<std::int32_t, 2> out{};
  const char* p = args.data() + 1;  // past '('
  const char* const end = args.data() + args.size();
  auto blanks = [&] {
    while (p < end && *p == ' ') ++p;
  };
  for (std::int32_t& slot : out) {
    blanks();
    if (p < end && *p == '+') ++p;
    const auto [next, ec] = std::from_chars(p, end, slot);
    if (ec == std::errc::result_out_of_range) DeclaredTypeOverflow(column, decl);
    if (ec != std::errc{}) break;
    p = next;
    blanks();
    if (p == end || *p != ',') break;
    ++p;
  }
  return out;
}

}  // namespace

ado::ColumnInfo Describe(const char* decltype_text, const char* column) {
  ado::ColumnInfo info;
  info.attributes = ado::adFldUpdatable | ado::adFldMayBeNull | ado::adFldIsNullable;
  if (decltype_text == nullptr) return info;  // an expression: typed by value
  const std::string_view decl(decltype_text);
  const std::size_t paren = decl.find('(');
  std::string_view base = decl.substr(0, paren);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::array<std::int32_t, 2> args{};
  if (paren != std::string_view::npos) args = TypeArguments(decl.substr(paren), decl, column);
  const auto [arg1, arg2] = args;
  ado::ColumnInfo described;
  // datetime2(n) gives its fraction digits as its one number; none is 7.
  const std::string lower = automation::LowerAscii(base);
  const std::int32_t scale = lower == "datetime2" || lower == "time"
                                ? (paren == std::string_view::npos ? 7 : arg1)
                                : arg2;
  if (!ado::DescribeSqlType(base, arg1, arg1, scale, true, &described)) {
    return info;  // a type of no Transact-SQL name: typed by value
  }
  if (described.type == ado::adNumeric &&
      (arg1 < 0 || arg1 > 38 || arg2 < 0 || arg2 > (arg1 > 0 ? arg1 : 18))) {
    DeclaredTypeOverflow(column, decl);
  }
  return described;
}

bool IsRowVersionType(std::string_view decl) {
  return ado::IsRowVersionTypeName(decl.substr(0, decl.find_first_of("( ")));
}

namespace {

// "yyyy-mm-dd", "yyyy-mm-dd hh:mm[:ss[.fffffff]]" (or with 'T'), as SQLite's
// date functions and SQL Server's date and time types write them, years 1
// to 9999: the exact instant, to 100 ns (digits beyond the seventh of the
// fraction are dropped).
// With `time_only`, "hh:mm[:ss[.fffffff]]" instead: that time of day on the
// Date's day 0 (1899-12-30), the platform's form of a time.
bool ParseDateTime(std::string_view s, automation::Date* out, bool time_only = false) {
  int y = 1899, mo = 12, d = 30, h = 0, mi = 0, sec = 0;
  std::int64_t fraction = 0;  // in 100 ns
  auto digits = [&](std::size_t pos, std::size_t n, int* v) {
    if (pos + n > s.size()) return false;
    int r = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const char c = s[pos + k];
      if (c < '0' || c > '9') return false;
      r = r * 10 + (c - '0');
    }
    *v = r;
    return true;
  };
  std::size_t p = 0;  // where the time of day begins
  bool has_time = time_only;
  if (!time_only) {
    if (!digits(0, 4, &y) || s.size() < 10 || s[4] != '-' || !digits(5, 2, &mo) || s[7] != '-' ||
        !digits(8, 2, &d)) {
      return false;
    }
    p = 10;
    if (p < s.size()) {
      if (s[p] != ' ' && s[p] != 'T') return false;
      ++p;
      has_time = true;
    }
  }
  if (has_time) {
    if (!digits(p, 2, &h) || p + 2 >= s.size() || s[p + 2] != ':' || !digits(p + 3, 2, &mi)) {
      return false;
    }
    p += 5;
    if (p < s.size()) {
      if (s[p] != ':' || !digits(p + 1, 2, &sec)) return false;
      p += 3;
      if (p < s.size() && s[p] == '.') {
        std::int64_t unit = automation::kTicksPerSecond / 10;
        for (++p; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p) {
          fraction += (s[p] - '0') * unit;
          unit /= 10;
        }
      }
      if (p != s.size()) return false;
    }
  }
  automation::Date day;
  if (!automation::DateFromCivil(y, mo, d, h, mi, sec, &day)) return false;
  return automation::DateFromTicks(automation::DateTicks(day) + fraction, out);
}

// A value's bytes that the engine could not produce (it ran out of the
// session's memory converting it) fail the statement: never an empty value
// in its place.
void CheckColumnBytes(sqlite3_stmt* s, const void* p) {
  if (p == nullptr && sqlite3_errcode(sqlite3_db_handle(s)) == SQLITE_NOMEM) {
    Fail(kSessionMemoryExhausted);
  }
}

Text ColumnText(sqlite3_stmt* s, int c) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
  CheckColumnBytes(s, p);
  return Text::FromUtf8(std::string_view(p ? p : "", sqlite3_column_bytes(s, c)));
}

Variant IntegerVariant(std::int64_t v) {
  if (v >= std::numeric_limits<std::int32_t>::min() &&
      v <= std::numeric_limits<std::int32_t>::max()) {
    return Variant(static_cast<std::int32_t>(v));
  }
  return Variant(v);
}

// Currency counts ten-thousandths in 64 bits.
constexpr std::int64_t kCurrencyScale = 10000;
constexpr std::int64_t kMaxCurrencyWhole =
    std::numeric_limits<std::int64_t>::max() / kCurrencyScale;
constexpr std::int64_t kMinCurrencyWhole =
    std::numeric_limits<std::int64_t>::min() / kCurrencyScale;

// A number SQLite holds (an integer, or the double a decimal literal was
// read as: its shortest digits are what was written) as the exact Decimal
// of the column's scale; false when that needs more than 38 digits.
bool StoredDecimal(sqlite3_stmt* s, int c, int storage, int scale, automation::Decimal* out) {
  automation::Decimal d;
  if (storage == SQLITE_INTEGER) {
    d.value = sqlite3_column_int64(s, c);
  } else if (!automation::DecimalFromDouble(sqlite3_column_double(s, c), &d)) {
    return false;
  }
  return automation::DecimalRescale(d, scale, out);
}

}  // namespace

Variant ColumnValue(sqlite3_stmt* s, int c, const ado::ColumnInfo& info) {
  const std::int32_t type = info.type;
  const int storage = sqlite3_column_type(s, c);
  if (storage == SQLITE_NULL) return Variant::Null();
  switch (type) {
    case ado::adBinary:
    case ado::adVarBinary:
    case ado::adLongVarBinary: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, c));
      CheckColumnBytes(s, p);
      const int n = sqlite3_column_bytes(s, c);
      return Variant(automation::Bytes{std::vector<std::uint8_t>(p, p + n)});
    }
    case ado::adChar:
    case ado::adVarChar:
    case ado::adWChar:
    case ado::adVarWChar:
    case ado::adLongVarChar:
    case ado::adLongVarWChar:
    case ado::adGUID:
      return Variant(ColumnText(s, c));
    case ado::adDBTimeStamp:
    case ado::adDBDate:
    case ado::adDBTime:
      if (storage == SQLITE_TEXT) {
        automation::Date d;
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        if (ParseDateTime(std::string_view(p, sqlite3_column_bytes(s, c)), &d,
                          type == ado::adDBTime)) {
          // What SQL Server would hold in the column's type (a datetime to
          // 1/300 s): the same instant as the TDS front end sends.
          std::int64_t ticks = d.ticks;
          if (!ado::RoundToColumnType(info, &ticks) || !automation::DateFromTicks(ticks, &d)) {
            Overflow(sqlite3_column_name(s, c), "its value is beyond the year 9999");
          }
          return Variant(d);
        }
        return Variant(ColumnText(s, c));
      }
      break;
    default:
      break;
  }
  if (storage == SQLITE_BLOB) {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, c));
    CheckColumnBytes(s, p);
    const int n = sqlite3_column_bytes(s, c);
    return Variant(automation::Bytes{std::vector<std::uint8_t>(p, p + n)});
  }
  if (storage == SQLITE_TEXT) return Variant(ColumnText(s, c));
  if (type == ado::adNumeric) {
    // Exact at the column's scale; a value beyond its declared precision
    // (SQLite does not hold to it) is read as it is.
    automation::Decimal d;
    if (!StoredDecimal(s, c, storage, info.scale, &d)) {
      Overflow(sqlite3_column_name(s, c), "its value needs more than 38 digits at the column's scale");
    }
    return Variant(d);
  }
  if (storage == SQLITE_INTEGER) {
    const std::int64_t v = sqlite3_column_int64(s, c);
    switch (type) {
      case ado::adBoolean:
        return Variant::Bool(v != 0);
      case ado::adSmallInt:
      case ado::adUnsignedTinyInt:
        if (v >= -32768 && v <= 32767) return Variant(static_cast<std::int16_t>(v));
        return IntegerVariant(v);
      case ado::adBigInt:
        return Variant(v);
      case ado::adCurrency:
        if (v > kMaxCurrencyWhole || v < kMinCurrencyWhole) {
          Overflow(sqlite3_column_name(s, c), "its value does not fit data type money");
        }
        return Variant(automation::Currency{v * kCurrencyScale});
      case ado::adDouble:
      case ado::adSingle:
        return Variant(static_cast<double>(v));
      default:
        return IntegerVariant(v);
    }
  }
  const double r = sqlite3_column_double(s, c);
  switch (type) {
    case ado::adBoolean:
      return Variant::Bool(r != 0);
    case ado::adCurrency: {
      // In ten-thousandths from the digits the double was written with
      // (never the double times 10000, which rounds in the last places).
      automation::Decimal d;
      if (!StoredDecimal(s, c, storage, 4, &d) || d.value > std::numeric_limits<std::int64_t>::max() ||
          d.value < std::numeric_limits<std::int64_t>::min()) {
        Overflow(sqlite3_column_name(s, c), "its value does not fit data type money");
      }
      return Variant(automation::Currency{static_cast<std::int64_t>(d.value)});
    }
    default:
      return Variant(r);
  }
}

std::int32_t TypeOfValue(int storage, std::int64_t integer) {
  switch (storage) {
    case SQLITE_INTEGER:
      return (integer >= std::numeric_limits<std::int32_t>::min() &&
              integer <= std::numeric_limits<std::int32_t>::max())
                 ? ado::adInteger
                 : ado::adBigInt;
    case SQLITE_FLOAT:
      return ado::adDouble;
    case SQLITE_BLOB:
      return ado::adVarBinary;
    default:
      return ado::adVarWChar;
  }
}

namespace {

// ---- Parameters --------------------------------------------------------------

// A date and time parameter as the text the server stores such a value as:
// "yyyy-mm-dd hh:mm:ss" with the second's fraction (without trailing zeros)
// when it has one; a date alone for a `date` parameter, the time of day
// alone for a `time` one. A `datetime` is written to the millisecond, as
// SQL Server shows one (its 1/300 s come back the same when read), a
// `smalldatetime` to the minute.
std::string DateParameterText(std::int64_t ticks, const std::string& sql_type) {
  const std::int64_t unit = sql_type == "datetime"        ? automation::kTicksPerSecond / 1000
                            : sql_type == "smalldatetime" ? 60 * automation::kTicksPerSecond
                                                          : 1;
  ticks = (ticks + unit / 2) / unit * unit;
  const std::int64_t days = ticks / automation::kTicksPerDay;
  std::int64_t time = ticks % automation::kTicksPerDay;
  automation::Date midnight;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!automation::DateFromTicks(days * automation::kTicksPerDay, &midnight)) {
    Fail("a date parameter beyond the year 9999");
  }
  automation::DateToCivil(midnight, &year, &month, &day, &hour, &minute, &second);
  const std::int64_t fraction = time % automation::kTicksPerSecond;
  time /= automation::kTicksPerSecond;
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", static_cast<int>(time / 3600),
                static_cast<int>(time / 60 % 60), static_cast<int>(time % 60));
  std::string out = clock;
  if (fraction != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%07lld", static_cast<long long>(fraction));
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  if (sql_type == "date") return date;
  if (sql_type == "time") return out;
  return std::string(date) + " " + out;
}

}  // namespace

int BindValue(sqlite3_stmt* stmt, int index, const ado::Parameter& p) {
  const Variant& v = p.value;
  const auto exact = [&](const automation::Decimal& d) {
    automation::Decimal trimmed = automation::DecimalTrimmed(d);
    if (trimmed.scale == 0 && trimmed.value <= std::numeric_limits<std::int64_t>::max() &&
        trimmed.value >= std::numeric_limits<std::int64_t>::min()) {
      return sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(trimmed.value));
    }
    const std::string text = automation::DecimalToText(trimmed);
    double as_double = 0;
    automation::Decimal back;
    if (!automation::ParseDecimal(text, &as_double) || !automation::DecimalFromDouble(as_double, &back) ||
        !(back == trimmed)) {
      Fail("Arithmetic overflow error converting numeric to data type numeric: the parameter " +
           p.name.ToUtf8() + " = " + text +
           " cannot be stored exactly by this server, which keeps a number as a 64-bit integer or as "
           "a double (15 to 17 significant digits)");
    }
    return sqlite3_bind_double(stmt, index, as_double);
  };
  switch (v.Type()) {
    case automation::VarType::kEmpty:
    case automation::VarType::kNull:
      return sqlite3_bind_null(stmt, index);
    case automation::VarType::kBoolean:
      return sqlite3_bind_int(stmt, index, v.ToBool() ? 1 : 0);
    case automation::VarType::kInteger:
    case automation::VarType::kLong:
    case automation::VarType::kLongLong:
      return sqlite3_bind_int64(stmt, index, v.ToInt64());
    case automation::VarType::kDouble:
      return sqlite3_bind_double(stmt, index, v.ToDouble());
    case automation::VarType::kCurrency:
      return exact(automation::Decimal{std::get<automation::Currency>(v.Raw()).ten_thousandths, 4});
    case automation::VarType::kDecimal:
      return exact(v.AsDecimal());
    case automation::VarType::kDate: {
      const std::string text = DateParameterText(automation::DateTicks(v.AsDate()), p.sql_type);
      return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    case automation::VarType::kText: {
      const std::string text = v.AsText().ToUtf8();
      return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    case automation::VarType::kBytes: {
      const std::vector<std::uint8_t>& b = v.AsBytes().data;
      // An empty blob is a value, not NULL: SQLite takes a null pointer as NULL.
      static const std::uint8_t kNone = 0;
      return sqlite3_bind_blob64(stmt, index, b.empty() ? &kNone : b.data(), b.size(), SQLITE_TRANSIENT);
    }
    default:
      Fail("unsupported Transact-SQL: a parameter " + p.name.ToUtf8() + " of this kind of value");
  }
}

namespace {

}  // namespace

}  // namespace sqlserver::internal
