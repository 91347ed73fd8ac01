// Pre-login and login: reading the client's PRELOGIN and LOGIN7 messages
// and writing the server's pre-login reply.

#include "tds/login.h"

#include "tds/messages.h"

namespace tds {
namespace {

enum PreLoginOption : std::uint8_t {
  kVersion = 0,
  kEncryption = 1,
  kInstance = 2,
  kThreadId = 3,
  kMars = 4,
  kTerminator = 0xFF,
};

}  // namespace

PreLogin ParsePreLogin(std::span<const std::uint8_t> payload) {
  PreLogin out;
  ByteReader table(payload);
  // The option table: token, big-endian offset and length (from the start
  // of the payload), ended by 0xFF. Bounded by the payload: each entry takes
  // five bytes, so the loop ends.
  while (true) {
    const std::uint8_t token = table.U8();
    if (token == kTerminator) break;
    const std::uint16_t offset = table.U16Be();
    const std::uint16_t length = table.U16Be();
    if (static_cast<std::size_t>(offset) + length > payload.size()) {
      throw ProtocolError("pre-login option beyond the message");
    }
    const auto value = payload.subspan(offset, length);
    if (token == kEncryption && length >= 1) out.encryption = value[0];
    if (token == kMars && length >= 1) out.mars = value[0] != 0;
  }
  return out;
}

std::vector<std::uint8_t> PreLoginReply(std::uint32_t server_version) {
  // Options in order: VERSION (6 bytes), ENCRYPTION (1), INSTOPT (1),
  // THREADID (0), MARS (1). A client that finds no MARS option in the reply
  // takes the server for an old one (FreeTDS then falls back to TDS 7.1).
  struct Option {
    std::uint8_t token;
    std::vector<std::uint8_t> value;
  };
  const std::vector<Option> options = {
      {kVersion,
       {static_cast<std::uint8_t>(server_version >> 24), static_cast<std::uint8_t>(server_version >> 16),
        static_cast<std::uint8_t>(server_version >> 8), static_cast<std::uint8_t>(server_version), 0, 0}},
      {kEncryption, {kEncryptNotSupported}},
      {kInstance, {0}},
      {kThreadId, {}},
      {kMars, {0}},
  };
  ByteWriter w;
  std::uint16_t offset = static_cast<std::uint16_t>(options.size() * 5 + 1);
  for (const Option& o : options) {
    w.U8(o.token);
    w.U16Be(offset);
    w.U16Be(static_cast<std::uint16_t>(o.value.size()));
    offset = static_cast<std::uint16_t>(offset + o.value.size());
  }
  w.U8(kTerminator);
  for (const Option& o : options) w.Bytes(o.value);
  return w.Take();
}

std::vector<std::uint8_t> ObfuscatePassword(const std::u16string& password) {
  std::vector<std::uint8_t> out;
  out.reserve(password.size() * 2);
  for (char16_t u : password) {
    for (std::uint8_t b : {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)}) {
      const std::uint8_t swapped = static_cast<std::uint8_t>((b << 4) | (b >> 4));
      out.push_back(static_cast<std::uint8_t>(swapped ^ 0xA5));
    }
  }
  return out;
}

std::u16string DeobfuscatePassword(std::span<const std::uint8_t> bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  auto plain = [](std::uint8_t b) {
    const std::uint8_t x = static_cast<std::uint8_t>(b ^ 0xA5);
    return static_cast<std::uint8_t>((x << 4) | (x >> 4));
  };
  for (std::size_t k = 0; k < out.size(); ++k) {
    out[k] = static_cast<char16_t>(plain(bytes[2 * k]) | (plain(bytes[2 * k + 1]) << 8));
  }
  return out;
}

Login7 ParseLogin7(std::span<const std::uint8_t> payload) {
  ByteReader r(payload);
  Login7 out;
  const std::uint32_t length = r.U32Le();
  if (length > payload.size() || length < 86) {
    throw ProtocolError("login length " + std::to_string(length) + " does not match the message");
  }
  const auto login = payload.first(length);
  out.tds_version = r.U32Le();
  out.packet_size = r.U32Le();
  r.U32Le();  // client program version
  out.client_pid = r.U32Le();
  r.U32Le();  // connection id
  r.U8();     // option flags 1
  out.option_flags2 = r.U8();
  r.U8();     // type flags
  r.U8();     // option flags 3
  r.U32Le();  // client time zone
  r.U32Le();  // client LCID
  // The variable part: (offset, length in characters) pairs, each checked
  // against the login's own length.
  auto text = [&](bool obfuscated = false) {
    const std::uint16_t offset = r.U16Le();
    const std::uint16_t chars = r.U16Le();
    const std::size_t bytes = static_cast<std::size_t>(chars) * 2;
    if (chars == 0) return std::u16string();
    if (offset + bytes > login.size()) throw ProtocolError("login field beyond the message");
    const auto field = login.subspan(offset, bytes);
    return obfuscated ? DeobfuscatePassword(field) : Utf16Text(field).Units();
  };
  out.host_name = automation::Text(text());
  out.user_name = automation::Text(text());
  out.password = text(true);
  out.app_name = automation::Text(text());
  out.server_name = automation::Text(text());
  r.U16Le();  // extension (feature) block: not used
  r.U16Le();
  out.library_name = automation::Text(text());
  out.language = automation::Text(text());
  out.database = automation::Text(text());
  out.integrated_security = (out.option_flags2 & 0x80) != 0;
  return out;
}

}  // namespace tds
