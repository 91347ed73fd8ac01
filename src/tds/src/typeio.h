// Values on the wire: the TDS type of each result column and the encoding
// of each value.
//
// A column's TDS type follows from the ADO description the embedded server
// gives it (one type table serves both, with the declared type's name):
// int -> INTN(4), smallint -> INTN(2), tinyint -> INTN(1), bigint ->
// INTN(8), bit -> BITN, float -> FLTN(8), real -> FLTN(4), money ->
// MONEYN(8), smallmoney -> MONEYN(4), decimal -> DECIMALN(p,s), numeric ->
// NUMERICN(p,s), datetime -> DATETIMN(8), smalldatetime -> DATETIMN(4),
// datetime2(n) -> DATETIME2N(n), time(n) -> TIMEN(n), date -> DATEN,
// char/varchar -> BIGCHAR/BIGVARCHAR, nchar/nvarchar ->
// NCHAR/NVARCHAR, text/ntext/image -> TEXT/NTEXT/IMAGE, binary/varbinary ->
// BIGBINARY/BIGVARBINARY, and a row-version column -> BIGBINARY(8) with user
// type 80, which is how SQL Server marks timestamp columns (clients set
// their row-version attribute from it).
//
// Numbers are encoded exactly (from a Decimal, a Currency, an integer, or a
// double's shortest digits), dates and times from their 100-ns instant.
//
// Single-byte texts travel in the server collation's code page (CP936, the
// collation Chinese_PRC_CI_AS); a character it lacks becomes '?', as on SQL
// Server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/variant.h"
#include "tds/wire.h"

namespace tds {

// TDS type bytes used by this server.
enum WireType : std::uint8_t {
  kImage = 0x22,
  kText = 0x23,
  kIntN = 0x26,
  kDateN = 0x28,
  kTimeN = 0x29,
  kDateTime2N = 0x2A,
  kDateTimeOffsetN = 0x2B,
  kNText = 0x63,
  kBitN = 0x68,
  kDecimalN = 0x6A,
  kNumericN = 0x6C,
  kFltN = 0x6D,
  kMoneyN = 0x6E,
  kDateTimeN = 0x6F,
  kBigVarBinary = 0xA5,
  kBigVarChar = 0xA7,
  kBigBinary = 0xAD,
  kBigChar = 0xAF,
  kNVarChar = 0xE7,
  kNChar = 0xEF,
};

inline constexpr std::uint32_t kUserTypeTimestamp = 80;
// Chinese_PRC_CI_AS: LCID 0x0804, case-, kana- and width-insensitive.
inline constexpr std::uint8_t kCollation[5] = {0x04, 0x08, 0xD0, 0x00, 0x00};

struct WireColumn {
  automation::Text name;
  std::uint8_t type = kNVarChar;
  std::uint32_t user_type = 0;
  std::uint16_t flags = 0;       // COLMETADATA flags: 0x01 nullable, 0x08 updatable unknown
  std::uint32_t max_length = 0;  // bytes, for the types that carry one
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
};

// A value that cannot take its column's type (a text in an int column, say).
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The wire bytes of a row's text and binary values, by column, each
// converted once; nullopt for a value of another kind, a null, or one left
// for WriteValue to convert (and report).
using EncodedRow = std::vector<std::optional<std::string>>;
using EncodedRows = std::vector<EncodedRow>;

// The wire description of each column of `result`, sized to hold every
// value in it. `encoded` receives each row's converted values, which the
// sizing needed.
std::vector<WireColumn> DescribeColumns(const ado::ResultSet& result, EncodedRows* encoded);

// Appends the TYPE_INFO (and table name of a long type) of `column`, in
// the form of the TDS version the login agreed (0 before).
void WriteTypeInfo(ByteWriter& w, const WireColumn& column, std::uint32_t tds_version);
// Appends `value` in the form of `column`, using `encoded` (the value's
// bytes from DescribeColumns) when given; throws ConversionError.
void WriteValue(ByteWriter& w, const WireColumn& column, const automation::Variant& value,
                const std::optional<std::string>& encoded = std::nullopt);

// A text in the collation's code page, and back.
std::string ToCodePage(const automation::Text& text);
automation::Text FromCodePage(const std::string& bytes);

}  // namespace tds
