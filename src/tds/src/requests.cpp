// Readers of the request messages: ALL_HEADERS, SQL batches, transaction
// requests and RPC requests with their parameters' values.

#include "tds/messages.h"

#include <cstring>
#include <optional>
#include <string>

#include "automation/variant.h"
#include "typeio.h"

namespace tds {

AllHeaders ParseAllHeaders(ByteReader& r) {
  AllHeaders out;
  const std::uint32_t total = r.U32Le();
  if (total < 4) throw ProtocolError("ALL_HEADERS shorter than its length field");
  ByteReader headers = r.Sub(total - 4);
  while (!headers.AtEnd()) {
    const std::uint32_t length = headers.U32Le();
    if (length < 6) throw ProtocolError("a header shorter than its length and type");
    ByteReader h = headers.Sub(length - 4);
    const std::uint16_t type = h.U16Le();
    if (type == 2) {  // transaction descriptor
      out.transaction_descriptor = h.U64Le();
      out.outstanding_requests = h.U32Le();
    }
  }
  return out;
}

SqlBatch ParseSqlBatch(std::span<const std::uint8_t> payload, bool all_headers) {
  ByteReader r(payload);
  SqlBatch out;
  if (all_headers) out.headers = ParseAllHeaders(r);
  if (r.Remaining() % 2 != 0) throw ProtocolError("a batch text of an odd number of bytes");
  out.text = r.Utf16(r.Remaining() / 2);
  return out;
}

TransactionRequest ParseTransactionRequest(std::span<const std::uint8_t> payload, bool all_headers) {
  ByteReader r(payload);
  TransactionRequest out;
  if (all_headers) out.headers = ParseAllHeaders(r);
  out.raw_type = r.U16Le();
  out.type = static_cast<TransactionRequestType>(out.raw_type);
  switch (out.type) {
    case TransactionRequestType::kBegin:
      out.isolation_level = r.U8();
      out.name = r.BVarChar();
      break;
    case TransactionRequestType::kCommit:
    case TransactionRequestType::kRollback:
      out.name = r.BVarChar();
      // fBeginXact: start another transaction right after (what a client
      // with autocommit off asks for); its isolation level and name follow.
      if (!r.AtEnd()) out.begin_new = (r.U8() & 0x01) != 0;
      if (out.begin_new) {
        out.isolation_level = r.U8();
        r.BVarChar();
      }
      break;
    case TransactionRequestType::kSave:
      out.name = r.BVarChar();
      break;
    default:
      break;
  }
  return out;
}

namespace {

using automation::Variant;

constexpr std::int64_t kDay1900 = 693595;  // 1900-01-01 in days from 0001-01-01

std::uint64_t LittleEndian(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (std::size_t k = b.size(); k-- > 0;) v = (v << 8) | b[k];
  return v;
}

// The instant of `days` from 0001-01-01 and `time` ticks into the day;
// checked before it is computed, so that no count from the wire overflows.
Variant DateOfTicks(std::int64_t days, std::int64_t time) {
  constexpr std::int64_t kLastDay = 3652058;  // 9999-12-31
  automation::Date d;
  if (days < 0 || days > kLastDay || time < 0 || time >= automation::kTicksPerDay ||
      !automation::DateFromTicks(days * automation::kTicksPerDay + time, &d)) {
    throw ProtocolError("a date parameter outside the years 1 to 9999");
  }
  return Variant(d);
}

// A time of day in units of 10^-scale s, as ticks.
std::int64_t TimeTicks(std::uint64_t units, std::uint8_t scale) {
  if (scale > 7) throw ProtocolError("a time scale beyond 7");
  std::uint64_t per_day = static_cast<std::uint64_t>(automation::kTicksPerDay);
  for (int k = scale; k < 7; ++k) per_day /= 10;
  if (units >= per_day) throw ProtocolError("a time of day beyond 24 hours");
  std::int64_t ticks = static_cast<std::int64_t>(units);
  for (int k = scale; k < 7; ++k) ticks *= 10;
  return ticks;
}

// The bytes of a length in 1 byte (INTN and the like): empty for NULL.
std::optional<std::span<const std::uint8_t>> ByteLenValue(ByteReader& r) {
  const std::uint8_t n = r.U8();
  if (n == 0) return std::nullopt;
  return r.Bytes(n);
}

// A value of a max type, in chunks (PLP): nullopt for NULL.
std::optional<std::string> PlpValue(ByteReader& r) {
  const std::uint64_t total = r.U64Le();
  if (total == 0xFFFFFFFFFFFFFFFFull) return std::nullopt;
  std::string out;
  for (;;) {
    const std::uint32_t chunk = r.U32Le();
    if (chunk == 0) break;
    const auto b = r.Bytes(chunk);
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  if (total != 0xFFFFFFFFFFFFFFFEull && total != out.size()) throw ProtocolError("a value shorter than its length");
  return out;
}

Variant TextValue(const RpcParameter& p, const std::string& bytes) {
  if (p.type == kNChar || p.type == kNVarChar || p.type == kNText) {
    if (bytes.size() % 2 != 0) throw ProtocolError("a national text of an odd number of bytes");
    return Variant(Utf16Text(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  }
  if (p.type == kBigChar || p.type == kBigVarChar || p.type == kText) return Variant(FromCodePage(bytes));
  return Variant(automation::Bytes{std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

// Reads the TYPE_INFO and value of `p`; false (with `refused`) for a type
// this server takes no value of.
bool ReadParameterValue(ByteReader& r, RpcParameter& p, std::string* refused) {
  const std::uint8_t raw = r.U8();
  p.value = Variant::Null();
  auto fixed = [&](std::uint8_t type, std::uint32_t length, const char* sql_type) {
    p.type = type;
    p.max_length = length;
    p.sql_type = sql_type;
    return r.Bytes(length);
  };
  std::optional<std::span<const std::uint8_t>> b;
  switch (raw) {
    case 0x1F:  // NULLTYPE
      p.type = kNVarChar;
      p.max_length = 2;
      p.sql_type = "nvarchar";
      return true;
    case 0x30: b = fixed(kIntN, 1, "tinyint"); break;
    case 0x34: b = fixed(kIntN, 2, "smallint"); break;
    case 0x38: b = fixed(kIntN, 4, "int"); break;
    case 0x7F: b = fixed(kIntN, 8, "bigint"); break;
    case 0x32: b = fixed(kBitN, 1, "bit"); break;
    case 0x3B: b = fixed(kFltN, 4, "real"); break;
    case 0x3E: b = fixed(kFltN, 8, "float"); break;
    case 0x7A: b = fixed(kMoneyN, 4, "smallmoney"); break;
    case 0x3C: b = fixed(kMoneyN, 8, "money"); break;
    case 0x3A: b = fixed(kDateTimeN, 4, "smalldatetime"); break;
    case 0x3D: b = fixed(kDateTimeN, 8, "datetime"); break;
    case kIntN:
    case kBitN:
    case kFltN:
    case kMoneyN:
    case kDateTimeN:
    case 0x24: {  // GUIDTYPE
      p.type = raw;
      p.max_length = r.U8();
      const std::uint32_t n = p.max_length;
      const bool ok = raw == kIntN ? (n == 1 || n == 2 || n == 4 || n == 8)
                      : raw == kBitN ? n == 1
                      : raw == 0x24  ? n == 16
                                     : (n == 4 || n == 8);
      if (!ok) throw ProtocolError("a parameter of type " + std::to_string(raw) + " and length " + std::to_string(n));
      p.sql_type = raw == kIntN ? (n == 1 ? "tinyint" : n == 2 ? "smallint" : n == 4 ? "int" : "bigint")
                   : raw == kBitN ? "bit"
                   : raw == kFltN ? (n == 4 ? "real" : "float")
                   : raw == kMoneyN ? (n == 4 ? "smallmoney" : "money")
                   : raw == 0x24 ? "uniqueidentifier"
                                 : (n == 4 ? "smalldatetime" : "datetime");
      b = ByteLenValue(r);
      if (b && raw == 0x24 && b->size() != 16) throw ProtocolError("a uniqueidentifier of another length than 16");
      break;
    }
    case kDecimalN:
    case kNumericN:
      p.type = raw;
      p.max_length = r.U8();
      p.precision = r.U8();
      p.scale = r.U8();
      if (p.precision < 1 || p.precision > 38 || p.scale > p.precision) throw ProtocolError("a decimal of precision beyond 38");
      p.sql_type = raw == kDecimalN ? "decimal" : "numeric";
      b = ByteLenValue(r);
      break;
    case kDateN:
      p.type = raw;
      p.sql_type = "date";
      b = ByteLenValue(r);
      break;
    case kTimeN:
    case kDateTime2N:
    case kDateTimeOffsetN:
      p.type = raw;
      p.scale = r.U8();
      p.sql_type = raw == kTimeN ? "time" : raw == kDateTime2N ? "datetime2" : "datetimeoffset";
      b = ByteLenValue(r);
      break;
    case kBigChar:
    case kBigVarChar:
    case kNChar:
    case kNVarChar:
    case kBigBinary:
    case kBigVarBinary: {
      p.type = raw;
      p.max_length = r.U16Le();
      const bool text = raw != kBigBinary && raw != kBigVarBinary;
      if (text) r.Skip(5);  // the collation: the server's own is used
      p.sql_type = raw == kBigChar ? "char" : raw == kBigVarChar ? "varchar" : raw == kNChar ? "nchar"
                   : raw == kNVarChar ? "nvarchar" : raw == kBigBinary ? "binary" : "varbinary";
      std::optional<std::string> bytes;
      if (p.max_length == 0xFFFF) {
        bytes = PlpValue(r);
      } else {
        const std::uint16_t n = r.U16Le();
        if (n != 0xFFFF) {
          const auto v = r.Bytes(n);
          bytes = std::string(reinterpret_cast<const char*>(v.data()), v.size());
        }
      }
      if (bytes) p.value = TextValue(p, *bytes);
      return true;
    }
    case kText:
    case kNText:
    case kImage: {
      p.type = raw;
      p.max_length = r.U32Le();
      if (raw != kImage) r.Skip(5);
      p.sql_type = raw == kText ? "text" : raw == kNText ? "ntext" : "image";
      const std::uint32_t n = r.U32Le();
      if (n != 0xFFFFFFFF) {
        const auto v = r.Bytes(n);
        p.value = TextValue(p, std::string(reinterpret_cast<const char*>(v.data()), v.size()));
      }
      return true;
    }
    default:
      *refused = "a parameter of TDS type 0x" + std::string(1, "0123456789ABCDEF"[raw >> 4]) +
                 std::string(1, "0123456789ABCDEF"[raw & 15]) +
                 " (sql_variant, xml, a user-defined or table type or an old type)";
      return false;
  }
  if (!b) return true;
  const std::span<const std::uint8_t> v = *b;
  switch (p.type) {
    case kIntN: {
      const std::uint64_t u = LittleEndian(v);
      if (v.size() == 1) p.value = Variant(static_cast<std::int16_t>(u));
      if (v.size() == 2) p.value = Variant(static_cast<std::int16_t>(u));
      if (v.size() == 4) p.value = Variant(static_cast<std::int32_t>(u));
      if (v.size() == 8) p.value = Variant(static_cast<std::int64_t>(u));
      if (p.value.IsNull()) throw ProtocolError("an integer of " + std::to_string(v.size()) + " bytes");
      break;
    }
    case kBitN:
      p.value = Variant::Bool(v[0] != 0);
      break;
    case kFltN: {
      if (v.size() == 4) {
        const std::uint32_t u = static_cast<std::uint32_t>(LittleEndian(v));
        float f;
        std::memcpy(&f, &u, 4);
        p.value = Variant(static_cast<double>(f));
      } else if (v.size() == 8) {
        const std::uint64_t u = LittleEndian(v);
        double d;
        std::memcpy(&d, &u, 8);
        p.value = Variant(d);
      } else {
        throw ProtocolError("a float of " + std::to_string(v.size()) + " bytes");
      }
      break;
    }
    case kMoneyN:
      if (v.size() == 4) {
        p.value = Variant(automation::Currency{static_cast<std::int32_t>(LittleEndian(v))});
      } else if (v.size() == 8) {
        // The high 32 bits first, then the low.
        const std::uint64_t u = (LittleEndian(v.subspan(0, 4)) << 32) | LittleEndian(v.subspan(4, 4));
        p.value = Variant(automation::Currency{static_cast<std::int64_t>(u)});
      } else {
        throw ProtocolError("money of " + std::to_string(v.size()) + " bytes");
      }
      break;
    case kDateTimeN:
      if (v.size() == 4) {  // days since 1900 and minutes
        const std::int64_t days = static_cast<std::int64_t>(LittleEndian(v.subspan(0, 2)));
        const std::int64_t minutes = static_cast<std::int64_t>(LittleEndian(v.subspan(2, 2)));
        p.value = DateOfTicks(kDay1900 + days, minutes * 60 * automation::kTicksPerSecond);
      } else if (v.size() == 8) {  // days since 1900 and three-hundredths of a second
        const std::int64_t days = static_cast<std::int32_t>(LittleEndian(v.subspan(0, 4)));
        const std::int64_t t = static_cast<std::int64_t>(LittleEndian(v.subspan(4, 4)));
        p.value = DateOfTicks(kDay1900 + days, (t * automation::kTicksPerSecond + 150) / 300);
      } else {
        throw ProtocolError("a datetime of " + std::to_string(v.size()) + " bytes");
      }
      break;
    case 0x24: {  // the first three groups little-endian, as SQL Server writes them
      static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
      std::string text;
      for (int k = 0; k < 16; ++k) {
        if (k == 4 || k == 6 || k == 8 || k == 10) text += '-';
        text += "0123456789ABCDEF"[v[kOrder[k]] >> 4];
        text += "0123456789ABCDEF"[v[kOrder[k]] & 15];
      }
      p.value = Variant(automation::Text(text));
      break;
    }
    case kDecimalN:
    case kNumericN: {
      if (v.size() < 2 || v.size() > 17) throw ProtocolError("a decimal of " + std::to_string(v.size()) + " bytes");
      __extension__ typedef unsigned __int128 Magnitude;
      Magnitude magnitude = 0;
      for (std::size_t k = v.size(); k-- > 1;) magnitude = (magnitude << 8) | v[k];
      Magnitude largest = 1;
      for (int k = 0; k < 38; ++k) largest *= 10;
      if (magnitude >= largest) throw ProtocolError("a decimal of more than 38 digits");
      automation::Decimal d;
      const auto value = static_cast<automation::Decimal::Int>(magnitude);
      d.value = v[0] == 1 ? value : -value;
      d.scale = p.scale;
      p.value = Variant(d);
      break;
    }
    case kDateN:
      if (v.size() != 3) throw ProtocolError("a date of " + std::to_string(v.size()) + " bytes");
      p.value = DateOfTicks(static_cast<std::int64_t>(LittleEndian(v)), 0);
      break;
    case kTimeN: {
      const std::int64_t ticks = TimeTicks(LittleEndian(v), p.scale);
      // A time of day is a Date on day 0 (1899-12-30).
      p.value = DateOfTicks(693593, ticks);
      break;
    }
    case kDateTime2N: {
      if (v.size() < 4) throw ProtocolError("a datetime2 of " + std::to_string(v.size()) + " bytes");
      const std::int64_t ticks = TimeTicks(LittleEndian(v.first(v.size() - 3)), p.scale);
      const std::int64_t days = static_cast<std::int64_t>(LittleEndian(v.last(3)));
      p.value = DateOfTicks(days, ticks);
      break;
    }
    case kDateTimeOffsetN: {
      // The instant in UTC, then its offset in minutes: the value is its
      // local date and time, as SQL Server converts it to a datetime2 (the
      // embedded server has no type that keeps the offset).
      if (v.size() < 6) throw ProtocolError("a datetimeoffset of " + std::to_string(v.size()) + " bytes");
      const auto offset = static_cast<std::int16_t>(LittleEndian(v.last(2)));
      if (offset < -14 * 60 || offset > 14 * 60) throw ProtocolError("a time zone offset beyond 14 hours");
      const std::span<const std::uint8_t> instant = v.first(v.size() - 2);
      const std::int64_t local = static_cast<std::int64_t>(LittleEndian(instant.last(3))) * automation::kTicksPerDay +
                                 TimeTicks(LittleEndian(instant.first(instant.size() - 3)), p.scale) +
                                 offset * 60 * automation::kTicksPerSecond;
      const std::int64_t days = local < 0 ? -1 : local / automation::kTicksPerDay;
      p.value = DateOfTicks(days, local - days * automation::kTicksPerDay);
      break;
    }
    default:
      break;
  }
  return true;
}

}  // namespace

RpcRequest ParseRpcRequest(std::span<const std::uint8_t> payload, bool all_headers) {
  ByteReader r(payload);
  if (all_headers) ParseAllHeaders(r);
  RpcRequest out;
  const std::uint16_t length = r.U16Le();
  if (length == 0xFFFF) {
    out.procedure_id = r.U16Le();
  } else {
    out.procedure = r.Utf16(length);
  }
  out.option_flags = r.U16Le();
  while (!r.AtEnd()) {
    // BatchFlag (0x80) or NoExecFlag (0xFF, TDS 7.2 and later): another
    // request follows.
    const std::uint8_t next = r.Bytes(1)[0];
    if (next == 0x80 || next == 0xFF) {
      out.batched = true;
      break;
    }
    RpcParameter p;
    p.name = r.Utf16(next);
    p.output = (r.U8() & 0x01) != 0;
    if (!ReadParameterValue(r, p, &out.refused)) break;
    out.parameters.push_back(std::move(p));
  }
  return out;
}

}  // namespace tds
