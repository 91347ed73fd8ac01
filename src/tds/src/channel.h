// Packets: reading whole messages from a connection's socket and writing
// replies cut into packets of the negotiated size.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tds/messages.h"
#include "tds/wire.h"

namespace tds {

struct Message {
  PacketType type = PacketType::kSqlBatch;
  std::vector<std::uint8_t> payload;  // the packets' data, headers removed
  // Longer than the bound of the channel: read to its end, its data
  // dropped (payload empty).
  bool too_large = false;
};

// Owns nothing: the socket belongs to the connection. Reading and writing
// may happen on different threads (the attention watcher reads while the
// request runs), but at most one thread reads at a time.
class Channel {
 public:
  Channel(int fd, std::size_t max_message_bytes) : fd_(fd), max_message_(max_message_bytes) {}

  // Reads one message. Returns false when the client closed the connection
  // between messages. A message larger than the bound is read to its end
  // and returned without its data, marked too_large. Throws ProtocolError
  // for a malformed header, a connection lost inside a message, or
  // when `deadline` passes before the whole message has arrived (however
  // the client spaces its bytes).
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  bool Read(Message* out, Deadline deadline = std::nullopt);

  // Waits until the socket has data (true) or `wake_fd` becomes readable
  // (false).
  bool WaitReadable(int wake_fd) const;

  // Sends `payload` as one message of `type`, cut into packets. Throws
  // ProtocolError when the client is gone.
  void Write(PacketType type, std::span<const std::uint8_t> payload);
  // Sends the whole packets that `pending` (the start of a message of
  // `type`) fills, none marked as the message's last, and removes their
  // bytes from it; the rest waits for more or for Write. Throws like Write.
  void WriteSome(PacketType type, ByteWriter& pending);

  void set_packet_size(std::uint32_t size) { packet_size_ = size; }
  // The session id written in the header of every reply packet.
  void set_spid(std::uint16_t spid) { spid_ = spid; }
  void set_max_message(std::size_t bytes) { max_message_ = bytes; }
  std::uint32_t packet_size() const { return packet_size_; }
  // The largest packet the client may send: the negotiated size, and before
  // login the largest there is (a login may carry long names).
  void set_max_incoming(std::uint32_t size) { max_incoming_ = size; }

 private:
  // Sends `payload` cut into packets; the last one ends the message when
  // `ends_message`.
  void Send(PacketType type, std::span<const std::uint8_t> payload, bool ends_message);
  // Reads exactly n bytes; false at end of stream before the first byte.
  bool ReadExact(std::uint8_t* into, std::size_t n, Deadline deadline, bool at_boundary);

  int fd_;
  std::size_t max_message_;
  std::uint32_t packet_size_ = kDefaultPacketSize;
  std::uint32_t max_incoming_ = kMaxPacketSize;
  std::uint8_t next_packet_id_ = 1;
  std::uint16_t spid_ = 0;
};

}  // namespace tds
