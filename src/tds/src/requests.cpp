// Readers of the request messages: ALL_HEADERS, SQL batches, transaction
// requests and (only to name it in the refusal) RPC.

#include "tds/messages.h"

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

RpcRequest ParseRpcRequest(std::span<const std::uint8_t> payload, bool all_headers) {
  ByteReader r(payload);
  if (all_headers) ParseAllHeaders(r);
  RpcRequest out;
  const std::uint16_t length = r.U16Le();
  if (length == 0xFFFF) {
    out.procedure = automation::Text("procedure id " + std::to_string(r.U16Le()));
  } else {
    out.procedure = r.Utf16(length);
  }
  return out;
}

}  // namespace tds
