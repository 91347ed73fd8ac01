// Reply tokens (see tokens.h).

#include "tokens.h"

#include <algorithm>

#include "tds/messages.h"

namespace tds {
namespace {

// Tokens with a two-byte length after the token byte: the length is
// patched once the body is written.
class LengthScope {
 public:
  LengthScope(ByteWriter& w, Token token) : w_(w) {
    w_.U8(token);
    at_ = w_.Size();
    w_.U16Le(0);
  }
  ~LengthScope() { w_.PatchU16Le(at_, static_cast<std::uint16_t>(w_.Size() - at_ - 2)); }
  LengthScope(const LengthScope&) = delete;
  LengthScope& operator=(const LengthScope&) = delete;

 private:
  ByteWriter& w_;
  std::size_t at_;
};

}  // namespace

void WriteLoginAck(ByteWriter& w, std::uint32_t tds_version) {
  LengthScope scope(w, kTokenLoginAck);
  w.U8(1);  // interface: Transact-SQL
  w.U32Be(tds_version);
  w.BVarChar(kServerName);
  // Program version 11.0.0.0, the server generation of TDS 7.4.
  w.U8(11);
  w.U8(0);
  w.U8(0);
  w.U8(0);
}

void WriteEnvChange(ByteWriter& w, EnvChange type, const automation::Text& new_value,
                    const automation::Text& old_value) {
  LengthScope scope(w, kTokenEnvChange);
  w.U8(type);
  w.BVarChar(new_value);
  w.BVarChar(old_value);
}

void WriteEnvChangeBytes(ByteWriter& w, EnvChange type, std::span<const std::uint8_t> new_value,
                         std::span<const std::uint8_t> old_value) {
  LengthScope scope(w, kTokenEnvChange);
  w.U8(type);
  w.U8(static_cast<std::uint8_t>(new_value.size()));
  w.Bytes(new_value);
  w.U8(static_cast<std::uint8_t>(old_value.size()));
  w.Bytes(old_value);
}

void WriteMessage(ByteWriter& w, std::int32_t number, std::uint8_t state, std::uint8_t severity,
                  const automation::Text& text, std::uint32_t line) {
  // The token's length is two bytes: a very long text is cut to fit.
  LengthScope scope(w, severity > 10 ? kTokenError : kTokenInfo);
  w.U32Le(static_cast<std::uint32_t>(number));
  w.U8(state);
  w.U8(severity);
  w.USVarChar(text.Left(30000));
  w.BVarChar(kServerName);
  w.BVarChar(automation::Text());  // procedure
  w.U32Le(line);
}

namespace {
bool Before72(std::uint32_t tds_version) { return tds_version != 0 && tds_version < kTds72; }
}  // namespace

void WriteDone(ByteWriter& w, Token token, std::uint16_t status, std::uint16_t command,
               std::uint64_t rows, std::uint32_t tds_version) {
  w.U8(token);
  w.U16Le(status);
  w.U16Le(command);
  if (Before72(tds_version)) {
    w.U32Le(static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, 0xFFFFFFFFu)));
  } else {
    w.U64Le(rows);
  }
}

void WriteColMetadata(ByteWriter& w, const std::vector<WireColumn>& columns, std::uint32_t tds_version) {
  w.U8(kTokenColMetadata);
  w.U16Le(static_cast<std::uint16_t>(columns.size()));
  for (const WireColumn& c : columns) {
    if (Before72(tds_version)) {
      w.U16Le(static_cast<std::uint16_t>(c.user_type));
    } else {
      w.U32Le(c.user_type);
    }
    w.U16Le(c.flags);
    WriteTypeInfo(w, c, tds_version);
    w.BVarChar(c.name);
  }
}

void WriteRow(ByteWriter& w, const std::vector<WireColumn>& columns,
              const std::vector<automation::Variant>& values, const EncodedRow& encoded) {
  ByteWriter row;
  row.U8(kTokenRow);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    WriteValue(row, columns[c], c < values.size() ? values[c] : automation::Variant::Null(),
               c < encoded.size() ? encoded[c] : std::nullopt);
  }
  w.Bytes(row.Data());
}

void WriteReturnStatus(ByteWriter& w, std::int32_t status) {
  w.U8(kTokenReturnStatus);
  w.U32Le(static_cast<std::uint32_t>(status));
}

void WriteReturnValue(ByteWriter& w, std::uint16_t ordinal, const WireColumn& column,
                      const automation::Variant& value, std::uint32_t tds_version) {
  ByteWriter token;
  token.U8(kTokenReturnValue);
  token.U16Le(ordinal);
  token.BVarChar(column.name);
  token.U8(0x01);  // an output parameter
  if (Before72(tds_version)) {
    token.U16Le(static_cast<std::uint16_t>(column.user_type));
  } else {
    token.U32Le(column.user_type);
  }
  token.U16Le(column.flags);
  WriteTypeInfo(token, column, tds_version);
  WriteValue(token, column, value);
  w.Bytes(token.Data());
}

}  // namespace tds
