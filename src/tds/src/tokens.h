// Reply tokens: one small writer each, appending to a reply buffer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "automation/text.h"
#include "tds/wire.h"
#include "typeio.h"

namespace tds {

enum Token : std::uint8_t {
  kTokenReturnStatus = 0x79,
  kTokenColMetadata = 0x81,
  kTokenError = 0xAA,
  kTokenInfo = 0xAB,
  kTokenReturnValue = 0xAC,
  kTokenLoginAck = 0xAD,
  kTokenRow = 0xD1,
  kTokenEnvChange = 0xE3,
  kTokenDone = 0xFD,
  kTokenDoneProc = 0xFE,
  kTokenDoneInProc = 0xFF,
};

// DONE status bits.
inline constexpr std::uint16_t kDoneFinal = 0x00;
inline constexpr std::uint16_t kDoneMore = 0x01;
inline constexpr std::uint16_t kDoneError = 0x02;
inline constexpr std::uint16_t kDoneInTransaction = 0x04;
inline constexpr std::uint16_t kDoneCount = 0x10;
inline constexpr std::uint16_t kDoneAttention = 0x20;

// ENVCHANGE types.
enum EnvChange : std::uint8_t {
  kEnvDatabase = 1,
  kEnvLanguage = 2,
  kEnvPacketSize = 4,
  kEnvCollation = 7,
  kEnvBeginTransaction = 8,
  kEnvCommitTransaction = 9,
  kEnvRollbackTransaction = 10,
};

// The server's name in messages.
inline const automation::Text kServerName = automation::Text("tqsqlserver");

void WriteLoginAck(ByteWriter& w, std::uint32_t tds_version);
void WriteEnvChange(ByteWriter& w, EnvChange type, const automation::Text& new_value,
                    const automation::Text& old_value);
void WriteEnvChangeBytes(ByteWriter& w, EnvChange type, std::span<const std::uint8_t> new_value,
                         std::span<const std::uint8_t> old_value);
// ERROR (severity > 10) or INFO.
void WriteMessage(ByteWriter& w, std::int32_t number, std::uint8_t state, std::uint8_t severity,
                  const automation::Text& text, std::uint32_t line = 1);
// `tds_version` is the one the login agreed (0 before): before 7.2 a DONE
// counts rows in 4 bytes, and a column's user type takes 2.
void WriteDone(ByteWriter& w, Token token, std::uint16_t status, std::uint16_t command,
               std::uint64_t rows, std::uint32_t tds_version);
void WriteColMetadata(ByteWriter& w, const std::vector<WireColumn>& columns, std::uint32_t tds_version);
// RETURNSTATUS: a procedure's return status.
void WriteReturnStatus(ByteWriter& w, std::int32_t status);
// RETURNVALUE: the value of the output parameter at `ordinal` (0-based, in
// the request's order) in the form of `column` (a type that is not a long
// one); throws ConversionError (leaving `w` as it was) when the value
// cannot take it.
void WriteReturnValue(ByteWriter& w, std::uint16_t ordinal, const WireColumn& column,
                      const automation::Variant& value, std::uint32_t tds_version);
// A ROW, with the values DescribeColumns already converted in `encoded`;
// throws ConversionError (leaving `w` as it was) when a value cannot take
// its column's type.
void WriteRow(ByteWriter& w, const std::vector<WireColumn>& columns,
              const std::vector<automation::Variant>& values, const EncodedRow& encoded = {});

}  // namespace tds
