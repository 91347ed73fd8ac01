// Values on the wire: column types and value encodings (see typeio.h).

#include "typeio.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "automation/conversion.h"
#include "automation/error.h"

namespace tds {
namespace {

using automation::Text;
using automation::Variant;

constexpr std::uint32_t kMaxShortLength = 8000;  // the longest non-long value in bytes
__extension__ typedef unsigned __int128 U128;  // decimal magnitudes up to 38 digits

// The conversion descriptor from `from` to `to`, opened once per thread
// (a connection converts every text value of its results) and reset for
// each use.
iconv_t Descriptor(const char* to, const char* from) {
  struct Open {
    std::string to, from;
    iconv_t cd;
    ~Open() { ::iconv_close(cd); }
  };
  thread_local std::vector<std::unique_ptr<Open>> open;
  for (const auto& o : open) {
    if (o->to == to && o->from == from) {
      ::iconv(o->cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      return o->cd;
    }
  }
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw ConversionError(std::string("no conversion ") + from + " -> " + to);
  open.push_back(std::unique_ptr<Open>(new Open{to, from, cd}));  // owns cd from here
  return cd;
}

// Converts with iconv; `fallback` replaces what the target cannot hold.
std::string Convert(const char* to, const char* from, const std::string& in, const std::string& fallback) {
  iconv_t cd = Descriptor(to, from);
  std::string out;
  char buffer[4096];
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  while (left > 0) {
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t rc = ::iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (rc == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // An unconvertible or broken sequence: skip one unit of the source
      // (a UTF-8 character, or one byte of code page text).
      std::size_t skip = 1;
      if (std::strcmp(from, "UTF-8") == 0) {
        while (skip < left && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
      }
      src += skip;
      left -= skip;
      out += fallback;
    }
  }
  return out;
}

// The value of a text or binary column as its bytes on the wire.
std::string ShortBytes(const WireColumn& c, const Variant& v) {
  switch (c.type) {
    case kBigChar:
    case kBigVarChar:
    case kText:
      return ToCodePage(v.ToText());
    case kNChar:
    case kNVarChar:
    case kNText: {
      ByteWriter w;
      w.Utf16(v.ToText());
      return std::string(w.Data().begin(), w.Data().end());
    }
    default: {
      if (v.Type() != automation::VarType::kBytes) {
        throw ConversionError("Implicit conversion to a binary type is not allowed.");
      }
      const auto& b = v.AsBytes().data;
      return std::string(b.begin(), b.end());
    }
  }
}

bool IsLong(std::uint8_t type) { return type == kText || type == kNText || type == kImage; }
bool IsSized(std::uint8_t type) {
  return type == kBigChar || type == kBigVarChar || type == kNChar || type == kNVarChar ||
         type == kBigBinary || type == kBigVarBinary;
}

WireColumn Base(const ado::ColumnInfo& info) {
  WireColumn c;
  c.name = info.name;
  const bool row_version = (info.attributes & ado::adFldRowVersion) != 0;
  // Nullable, and "updatable: unknown" as SQL Server says for a result
  // column; a row version is neither nullable nor updatable.
  c.flags = row_version ? 0 : 0x09;
  const std::uint32_t n = info.defined_size > 0 ? static_cast<std::uint32_t>(info.defined_size) : 0;
  switch (info.type) {
    case ado::adInteger: c.type = kIntN; c.max_length = 4; break;
    case ado::adSmallInt: c.type = kIntN; c.max_length = 2; break;
    case ado::adTinyInt:
    case ado::adUnsignedTinyInt: c.type = kIntN; c.max_length = 1; break;
    case ado::adBigInt: c.type = kIntN; c.max_length = 8; break;
    case ado::adBoolean: c.type = kBitN; c.max_length = 1; break;
    case ado::adDouble: c.type = kFltN; c.max_length = 8; break;
    case ado::adSingle: c.type = kFltN; c.max_length = 4; break;
    case ado::adCurrency: c.type = kMoneyN; c.max_length = info.sql_type == "smallmoney" ? 4 : 8; break;
    case ado::adNumeric:
    case ado::adDecimal: {
      c.type = info.sql_type == "numeric" ? kNumericN : kDecimalN;
      c.precision = std::clamp<std::uint8_t>(info.precision ? info.precision : 18, 1, 38);
      c.scale = std::min(info.scale, c.precision);
      c.max_length = c.precision <= 9 ? 5 : c.precision <= 19 ? 9 : c.precision <= 28 ? 13 : 17;
      break;
    }
    case ado::adDBTimeStamp:
      if (info.sql_type == "datetime2") {
        c.type = kDateTime2N;
        c.scale = std::min<std::uint8_t>(info.scale, 7);
      } else {
        c.type = kDateTimeN;
        c.max_length = info.sql_type == "smalldatetime" ? 4 : 8;
      }
      break;
    case ado::adDate: c.type = kDateTimeN; c.max_length = 8; break;
    case ado::adDBDate: c.type = kDateN; break;
    case ado::adDBTime: c.type = kTimeN; c.scale = std::min<std::uint8_t>(info.scale, 7); break;
    case ado::adChar: c.type = kBigChar; c.max_length = n; break;
    case ado::adVarChar: c.type = kBigVarChar; c.max_length = n; break;
    case ado::adWChar: c.type = kNChar; c.max_length = 2 * n; break;
    case ado::adLongVarChar: c.type = kText; c.max_length = 0x7FFFFFFF; break;
    case ado::adLongVarWChar: c.type = kNText; c.max_length = 0x7FFFFFFE; break;
    case ado::adBinary: c.type = kBigBinary; c.max_length = n; break;
    case ado::adVarBinary: c.type = kBigVarBinary; c.max_length = n; break;
    case ado::adLongVarBinary: c.type = kImage; c.max_length = 0x7FFFFFFF; break;
    default: c.type = kNVarChar; c.max_length = 2 * n; break;  // adVarWChar, adGUID, others
  }
  if (row_version) {
    c.type = kBigBinary;
    c.user_type = kUserTypeTimestamp;
    c.max_length = 8;
  }
  return c;
}

std::int64_t Integer(const Variant& v) {
  try {
    return v.ToInt64();
  } catch (const automation::Error&) {
    throw ConversionError("Conversion failed when converting the value '" + v.ToText().ToUtf8() +
                          "' to an integer type.");
  }
}

double Real(const Variant& v) {
  try {
    return v.ToDouble();
  } catch (const automation::Error&) {
    throw ConversionError("Error converting the value '" + v.ToText().ToUtf8() + "' to a number.");
  }
}

// A date and time value as 100-ns ticks from 0001-01-01 00:00.
std::int64_t TicksOf(const Variant& v) {
  if (v.IsDate()) return automation::DateTicks(v.AsDate());
  automation::Date d;
  if (v.IsText() && automation::ParseDate(v.AsText(), &d)) return automation::DateTicks(d);
  throw ConversionError("Conversion failed when converting date and/or time from character string.");
}

// `x` / `unit` rounded half up, for the non-negative counts of the date and
// time encodings.
std::int64_t RoundedDiv(std::int64_t x, std::int64_t unit) { return (x + unit / 2) / unit; }

// The exact decimal of a number value: a Decimal as it is, Currency in its
// ten-thousandths, integers whole, a double (or a number's text) by the
// shortest digits that give it back; never a product in floating point.
automation::Decimal DecimalOf(const Variant& v, const char* type_name) {
  const auto fail = [&]() -> automation::Decimal {
    throw ConversionError("Error converting the value '" + v.ToText().ToUtf8() + "' to data type " +
                          type_name + ".");
  };
  automation::Decimal d;
  if (const auto* x = std::get_if<automation::Decimal>(&v.Raw())) return *x;
  if (const auto* x = std::get_if<automation::Currency>(&v.Raw())) return {x->ten_thousandths, 4};
  if (v.IsText()) {
    if (automation::DecimalFromText(v.AsText().Trim().ToUtf8(), &d)) return d;
    return fail();
  }
  switch (v.Type()) {
    case automation::VarType::kInteger:
    case automation::VarType::kLong:
    case automation::VarType::kLongLong:
    case automation::VarType::kBoolean:
      return {Integer(v), 0};
    default:
      if (!automation::DecimalFromDouble(Real(v), &d)) return fail();
      return d;
  }
}

// `d` at `scale` decimals and at most `precision` digits, or the overflow
// error SQL Server gives.
automation::Decimal Fitted(const automation::Decimal& d, int precision, int scale, const char* type_name) {
  automation::Decimal out;
  if (!automation::DecimalRescale(d, scale, &out) || automation::DecimalDigits(out) > precision) {
    throw ConversionError(std::string("Arithmetic overflow error converting expression to data type ") +
                          type_name + ".");
  }
  return out;
}

}  // namespace

std::string ToCodePage(const Text& text) { return Convert("CP936", "UTF-8", text.ToUtf8(), "?"); }
Text FromCodePage(const std::string& bytes) { return Text::FromUtf8(Convert("UTF-8", "CP936", bytes, "?")); }

std::vector<WireColumn> DescribeColumns(const ado::ResultSet& result, EncodedRows* encoded) {
  std::vector<WireColumn> columns;
  for (const ado::ColumnInfo& info : result.columns) columns.push_back(Base(info));
  encoded->assign(result.rows.size(), EncodedRow(columns.size()));
  // Sized types: widen to the longest value (the embedded server keeps
  // what was stored, which may be longer than declared), and a value beyond
  // the short limit turns the column into its long type.
  for (std::size_t c = 0; c < columns.size(); ++c) {
    WireColumn& col = columns[c];
    if (!IsSized(col.type) || col.user_type == kUserTypeTimestamp) continue;
    std::size_t longest = col.max_length;
    if (longest == 0) {
      // A length the engine does not know (an expression, a catalog view's
      // name): the longest short length, as SQL Server gives such a column
      // its type's limit. Sized by the first rows instead, it would fail a
      // later, longer value.
      if (col.type == kBigChar) col.type = kBigVarChar;
      if (col.type == kNChar) col.type = kNVarChar;
      if (col.type == kBigBinary) col.type = kBigVarBinary;
      longest = kMaxShortLength;
    }
    for (std::size_t r = 0; r < result.rows.size(); ++r) {
      const auto& row = result.rows[r];
      if (c < row.size() && !row[c].IsNull() && !row[c].IsEmpty()) {
        try {
          // Kept for WriteValue: the long type of a widened column carries
          // the same bytes.
          const std::string& bytes = *((*encoded)[r][c] = ShortBytes(col, row[c]));
          longest = std::max(longest, bytes.size());
        } catch (const std::exception&) {
          // Left for WriteValue to report.
        }
      }
    }
    if (longest > kMaxShortLength) {
      col.type = (col.type == kBigChar || col.type == kBigVarChar) ? kText
                 : (col.type == kNChar || col.type == kNVarChar) ? kNText
                                                                 : kImage;
      col.max_length = col.type == kNText ? 0x7FFFFFFE : 0x7FFFFFFF;
    } else {
      col.max_length = static_cast<std::uint32_t>(std::max<std::size_t>(longest, 1));
    }
  }
  return columns;
}

void WriteTypeInfo(ByteWriter& w, const WireColumn& c, std::uint32_t tds_version) {
  w.U8(c.type);
  switch (c.type) {
    case kIntN:
    case kBitN:
    case kFltN:
    case kMoneyN:
    case kDateTimeN:
      w.U8(static_cast<std::uint8_t>(c.max_length));
      break;
    case kDateTime2N:
    case kTimeN:
      w.U8(c.scale);
      break;
    case kDecimalN:
    case kNumericN:
      w.U8(static_cast<std::uint8_t>(c.max_length));
      w.U8(c.precision);
      w.U8(c.scale);
      break;
    case kDateN:
      break;
    case kBigChar:
    case kBigVarChar:
    case kNChar:
    case kNVarChar:
      w.U16Le(static_cast<std::uint16_t>(c.max_length));
      w.Bytes(kCollation);
      break;
    case kBigBinary:
    case kBigVarBinary:
      w.U16Le(static_cast<std::uint16_t>(c.max_length));
      break;
    case kText:
    case kNText:
    case kImage:
      w.U32Le(c.max_length);
      if (c.type != kImage) w.Bytes(kCollation);
      // The table name: no parts from TDS 7.2 on, an empty text before.
      if (tds_version != 0 && tds_version < 0x72000000) {
        w.U16Le(0);
      } else {
        w.U8(0);
      }
      break;
    default:
      break;
  }
}

void WriteValue(ByteWriter& w, const WireColumn& c, const Variant& v, const std::optional<std::string>& encoded) {
  const bool null = v.IsNull() || v.IsEmpty();
  if (IsLong(c.type)) {
    if (null) {
      w.U8(0);
      return;
    }
    std::string converted;
    const std::string& bytes = encoded ? *encoded : (converted = ShortBytes(c, v));
    w.U8(16);
    for (int k = 0; k < 16; ++k) w.U8(0);  // text pointer
    for (int k = 0; k < 8; ++k) w.U8(0);   // its timestamp
    w.U32Le(static_cast<std::uint32_t>(bytes.size()));
    w.Bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return;
  }
  if (IsSized(c.type)) {
    if (null) {
      w.U16Le(0xFFFF);
      return;
    }
    std::string converted;
    const std::string& bytes = encoded ? *encoded : (converted = ShortBytes(c, v));
    if (bytes.size() > c.max_length) throw ConversionError("String or binary data would be truncated.");
    w.U16Le(static_cast<std::uint16_t>(bytes.size()));
    w.Bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return;
  }
  if (null) {
    w.U8(0);
    return;
  }
  switch (c.type) {
    case kIntN: {
      const std::int64_t x = Integer(v);
      const std::int64_t lo = c.max_length == 1 ? 0 : c.max_length == 2 ? INT16_MIN : c.max_length == 4 ? INT32_MIN : INT64_MIN;
      const std::int64_t hi = c.max_length == 1 ? 255 : c.max_length == 2 ? INT16_MAX : c.max_length == 4 ? INT32_MAX : INT64_MAX;
      if (x < lo || x > hi) throw ConversionError("Arithmetic overflow error converting expression to an integer type.");
      w.U8(static_cast<std::uint8_t>(c.max_length));
      for (std::uint32_t k = 0; k < c.max_length; ++k) w.U8(static_cast<std::uint8_t>(static_cast<std::uint64_t>(x) >> (8 * k)));
      return;
    }
    case kBitN:
      w.U8(1);
      try {
        w.U8(v.ToBool() ? 1 : 0);
      } catch (const automation::Error&) {
        throw ConversionError("Conversion failed when converting the value '" + v.ToText().ToUtf8() + "' to data type bit.");
      }
      return;
    case kFltN: {
      const double d = Real(v);
      w.U8(static_cast<std::uint8_t>(c.max_length));
      if (c.max_length == 4) {
        const float f = static_cast<float>(d);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        w.U32Le(bits);
      } else {
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        w.U64Le(bits);
      }
      return;
    }
    case kMoneyN: {
      // Ten-thousandths: money in 8 bytes (the high half first), smallmoney
      // in 4.
      const bool small = c.max_length == 4;
      const char* name = small ? "smallmoney" : "money";
      const automation::Decimal units = Fitted(DecimalOf(v, name), 38, 4, name);
      const automation::Decimal::Int lo = small ? INT32_MIN : INT64_MIN;
      const automation::Decimal::Int hi = small ? INT32_MAX : INT64_MAX;
      if (units.value < lo || units.value > hi) {
        throw ConversionError(std::string("Arithmetic overflow error converting expression to data type ") +
                              name + ".");
      }
      const auto bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(units.value));
      w.U8(small ? 4 : 8);
      if (!small) w.U32Le(static_cast<std::uint32_t>(bits >> 32));
      w.U32Le(static_cast<std::uint32_t>(bits));
      return;
    }
    case kDecimalN:
    case kNumericN: {
      const char* name = c.type == kNumericN ? "numeric" : "decimal";
      const automation::Decimal d = Fitted(DecimalOf(v, name), c.precision, c.scale, name);
      U128 magnitude = d.value < 0 ? U128(0) - static_cast<U128>(d.value) : static_cast<U128>(d.value);
      w.U8(static_cast<std::uint8_t>(c.max_length));
      w.U8(d.value < 0 ? 0 : 1);
      for (std::uint32_t k = 0; k + 1 < c.max_length; ++k) {
        w.U8(static_cast<std::uint8_t>(magnitude));
        magnitude >>= 8;
      }
      return;
    }
    case kDateTimeN: {
      // datetime: days since 1900-01-01 and three-hundredths of a second
      // since midnight (rounded as SQL Server stores it); smalldatetime:
      // days since 1900-01-01 in 16 bits and minutes (rounded at 30 s).
      constexpr std::int64_t kDay1900 = 693595;  // 1900-01-01 from 0001-01-01
      const std::int64_t ticks = TicksOf(v);
      std::int64_t days = ticks / automation::kTicksPerDay - kDay1900;
      const std::int64_t time = ticks % automation::kTicksPerDay;
      if (c.max_length == 4) {
        std::int64_t minutes = RoundedDiv(time, 60 * automation::kTicksPerSecond);
        if (minutes >= 1440) {
          minutes -= 1440;
          ++days;
        }
        if (days < 0 || days > 65535) {
          throw ConversionError("The conversion resulted in an out-of-range smalldatetime value.");
        }
        w.U8(4);
        w.U16Le(static_cast<std::uint16_t>(days));
        w.U16Le(static_cast<std::uint16_t>(minutes));
        return;
      }
      std::int64_t parts = RoundedDiv(time * 3, 100000);  // 1/300 s is 100000/3 ticks
      if (parts >= 86400LL * 300) {
        parts -= 86400LL * 300;
        ++days;
      }
      if (days < -53690 || days > 2958463) throw ConversionError("The conversion resulted in an out-of-range datetime value.");
      w.U8(8);
      w.U32Le(static_cast<std::uint32_t>(static_cast<std::int32_t>(days)));
      w.U32Le(static_cast<std::uint32_t>(parts));
      return;
    }
    case kDateN: {
      // Days since 0001-01-01 in 3 bytes.
      const std::int64_t days = TicksOf(v) / automation::kTicksPerDay;
      w.U8(3);
      for (int k = 0; k < 3; ++k) w.U8(static_cast<std::uint8_t>(days >> (8 * k)));
      return;
    }
    case kDateTime2N:
    case kTimeN: {
      // The time of day in units of 10^-scale s (3, 4 or 5 bytes by the
      // scale), then for datetime2 the days since 0001-01-01 in 3 bytes. A
      // time rounded past its day comes round to midnight.
      const bool with_date = c.type == kDateTime2N;
      std::int64_t unit = 1;
      for (int k = c.scale; k < 7; ++k) unit *= 10;
      const std::int64_t ticks = TicksOf(v);
      std::int64_t days = ticks / automation::kTicksPerDay;
      std::int64_t time = RoundedDiv(ticks % automation::kTicksPerDay, unit);
      if (time >= automation::kTicksPerDay / unit) {
        time = 0;
        ++days;
      }
      if (with_date && days > 3652058) {
        throw ConversionError("The conversion resulted in an out-of-range datetime2 value.");
      }
      const int time_bytes = c.scale <= 2 ? 3 : c.scale <= 4 ? 4 : 5;
      w.U8(static_cast<std::uint8_t>(time_bytes + (with_date ? 3 : 0)));
      for (int k = 0; k < time_bytes; ++k) w.U8(static_cast<std::uint8_t>(time >> (8 * k)));
      if (with_date) {
        for (int k = 0; k < 3; ++k) w.U8(static_cast<std::uint8_t>(days >> (8 * k)));
      }
      return;
    }
    default:
      throw ConversionError("a value of an unknown wire type");
  }
}

}  // namespace tds
