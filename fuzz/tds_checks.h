// Properties that the TDS front end's message readers must keep for ANY
// input, shared by the libFuzzer target and the regression replay.
//
// Input layout: the first byte chooses the reader (its value modulo 7), the
// rest is the payload:
//   0 packet header   1 pre-login   2 LOGIN7   3 SQL batch
//   4 transaction-manager request   5 RPC   6 the batch splitter on the
//   payload read as UTF-16
// Throwing tds::ProtocolError is the one acceptable outcome for malformed
// input; any other exception, a crash or a sanitizer report is a fault.
// A LOGIN7 that parses must give back its password exactly through the
// obfuscation both ways; the splitter's statements are pieces of the batch.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "batch.h"
#include "tds/messages.h"

namespace tqfuzz {

inline std::string CheckTdsMessages(std::string_view data) {
  if (data.empty()) return {};
  const int mode = static_cast<unsigned char>(data[0]) % 7;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data()) + 1;
  const std::span<const std::uint8_t> payload(bytes, data.size() - 1);
  try {
    switch (mode) {
      case 0:
        if (payload.size() >= tds::kHeaderSize) tds::ParsePacketHeader(payload.first(tds::kHeaderSize), tds::kMaxPacketSize);
        break;
      case 1:
        tds::ParsePreLogin(payload);
        break;
      case 2: {
        const tds::Login7 login = tds::ParseLogin7(payload);
        if (tds::DeobfuscatePassword(tds::ObfuscatePassword(login.password)) != login.password) {
          return "the password obfuscation does not give the password back";
        }
        break;
      }
      case 3:
        tds::ParseSqlBatch(payload);
        break;
      case 4:
        tds::ParseTransactionRequest(payload);
        break;
      case 5:
        tds::ParseRpcRequest(payload);
        break;
      default: {
        const automation::Text text = tds::Utf16Text(payload.first(payload.size() & ~std::size_t{1}));
        std::size_t total = 0;
        for (const automation::Text& s : tds::SplitBatch(text)) {
          if (text.Units().find(s.Units()) == std::u16string::npos) return "a statement that is no piece of the batch";
          total += s.Length();
        }
        if (total > text.Length()) return "statements longer than the batch";
        break;
      }
    }
  } catch (const tds::ProtocolError&) {
    // Refused, as it should be.
  } catch (const std::exception& e) {
    return std::string("unexpected exception: ") + e.what();
  }
  return {};
}

}  // namespace tqfuzz
