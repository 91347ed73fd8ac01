// The client's messages, read into typed form.
//
// Each Parse function checks every length and offset against the bytes it
// was given and throws ProtocolError for anything it cannot read; none of
// them acts on what it reads. The connection's state machine acts on the
// result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "automation/text.h"
#include "automation/variant.h"
#include "tds/wire.h"

namespace tds {

// Packet types (the first byte of the header).
enum class PacketType : std::uint8_t {
  kSqlBatch = 1,
  kRpc = 3,
  kReply = 4,
  kAttention = 6,
  kBulkLoad = 7,
  kTransactionManager = 14,
  kLogin7 = 16,
  kSspi = 17,
  kPreLogin = 18,
};

// Status bits of a packet header.
inline constexpr std::uint8_t kStatusEndOfMessage = 0x01;
inline constexpr std::uint8_t kStatusIgnore = 0x02;

inline constexpr std::size_t kHeaderSize = 8;
// The packet sizes a client may negotiate, and the size before it has.
inline constexpr std::uint32_t kMinPacketSize = 512;
inline constexpr std::uint32_t kMaxPacketSize = 32767;
inline constexpr std::uint32_t kDefaultPacketSize = 4096;

struct PacketHeader {
  PacketType type;
  std::uint8_t status = 0;
  std::uint16_t length = 0;  // header included
  std::uint8_t packet_id = 0;
};

// Reads the 8 header bytes; refuses an unknown type and a length outside
// [8, max_packet_size].
PacketHeader ParsePacketHeader(std::span<const std::uint8_t> header, std::uint32_t max_packet_size);

// Pre-login: the options the server looks at.
struct PreLogin {
  std::optional<std::uint8_t> encryption;  // ENCRYPT_OFF 0, ON 1, NOT_SUP 2, REQ 3
  bool mars = false;
};
PreLogin ParsePreLogin(std::span<const std::uint8_t> payload);

// The TDS versions a login may ask for, as written in LOGINACK.
inline constexpr std::uint32_t kTds71 = 0x71000001;
inline constexpr std::uint32_t kTds72 = 0x72090002;
inline constexpr std::uint32_t kTds73A = 0x730A0003;
inline constexpr std::uint32_t kTds73B = 0x730B0003;
inline constexpr std::uint32_t kTds74 = 0x74000004;

struct Login7 {
  std::uint32_t tds_version = 0;  // as the client wrote it (0x74000004 for 7.4)
  std::uint32_t packet_size = 0;
  std::uint32_t client_pid = 0;
  std::uint8_t option_flags2 = 0;  // bit 0x80: integrated (Windows) security
  automation::Text host_name;
  automation::Text user_name;
  std::u16string password;  // decoded; never logged
  automation::Text app_name;
  automation::Text server_name;
  automation::Text library_name;
  automation::Text language;
  automation::Text database;
  bool integrated_security = false;
};
Login7 ParseLogin7(std::span<const std::uint8_t> payload);

// The password bytes of LOGIN7 are obfuscated: each byte had its nibbles
// swapped and was then XORed with 0xA5. Both directions, for tests too.
std::vector<std::uint8_t> ObfuscatePassword(const std::u16string& password);
std::u16string DeobfuscatePassword(std::span<const std::uint8_t> bytes);

// ALL_HEADERS, which precedes SQL batches and transaction requests (TDS 7.2
// and later): the transaction descriptor the client believes it is in.
struct AllHeaders {
  std::optional<std::uint64_t> transaction_descriptor;
  std::uint32_t outstanding_requests = 0;
};
// Reads ALL_HEADERS at the reader's position and moves past it.
AllHeaders ParseAllHeaders(ByteReader& reader);

struct SqlBatch {
  AllHeaders headers;
  automation::Text text;
};
// A request of TDS 7.2 and later starts with ALL_HEADERS; one of TDS 7.1
// (`all_headers` false) has none.
SqlBatch ParseSqlBatch(std::span<const std::uint8_t> payload, bool all_headers = true);

// A transaction-manager request.
enum class TransactionRequestType : std::uint16_t {
  kGetDtcAddress = 0,
  kPropagate = 1,
  kBegin = 5,
  kPromote = 6,
  kCommit = 7,
  kRollback = 8,
  kSave = 9,
};
struct TransactionRequest {
  AllHeaders headers;
  TransactionRequestType type = TransactionRequestType::kBegin;
  std::uint16_t raw_type = 0;
  automation::Text name;
  std::uint8_t isolation_level = 0;
  bool begin_new = false;  // commit/rollback: begin another transaction after it
};
TransactionRequest ParseTransactionRequest(std::span<const std::uint8_t> payload, bool all_headers = true);

// One parameter of an RPC request, with its value read.
struct RpcParameter {
  automation::Text name;  // with its '@' ("@p1"), or empty for a positional one
  bool output = false;    // by reference: its value goes back to the client
  // The TYPE_INFO as sent, a fixed-length type read as its nullable form
  // (INT4 as INTN of 4 bytes, DATETIME as DATETIMN 8): the type byte, the
  // length it declares (0xFFFF for a max type sent in chunks), precision
  // and scale.
  std::uint8_t type = 0;
  std::uint32_t max_length = 0;
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  std::string sql_type;       // the Transact-SQL type it stands for: "int", "nvarchar", "datetime2", ...
  automation::Variant value;  // Null for a NULL
};

// An RPC request: the procedure (by name, or by one of the well-known ids)
// and its parameters.
struct RpcRequest {
  automation::Text procedure;       // the name as sent; empty when by id
  std::uint16_t procedure_id = 0;   // the well-known id (1 to 15), 0 when by name
  std::uint16_t option_flags = 0;
  std::vector<RpcParameter> parameters;
  // Why the parameters could not all be read (a type this server does not
  // take, such as sql_variant or a table-valued parameter), or empty; the
  // request is then refused with this text and nothing of it runs.
  std::string refused;
  bool batched = false;  // another RPC follows in the same message
};
RpcRequest ParseRpcRequest(std::span<const std::uint8_t> payload, bool all_headers = true);

}  // namespace tds
