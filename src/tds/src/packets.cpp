// Packets: the 8-byte header, reading whole messages, writing replies.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "channel.h"

namespace tds {

PacketHeader ParsePacketHeader(std::span<const std::uint8_t> header, std::uint32_t max_packet_size) {
  ByteReader r(header);
  PacketHeader h;
  const std::uint8_t type = r.U8();
  switch (type) {
    case 1:
    case 3:
    case 6:
    case 7:
    case 14:
    case 16:
    case 17:
    case 18:
      h.type = static_cast<PacketType>(type);
      break;
    default:
      throw ProtocolError("unknown packet type " + std::to_string(type));
  }
  h.status = r.U8();
  h.length = r.U16Be();
  r.U16Be();  // server process id: the client's echo, not used
  h.packet_id = r.U8();
  r.U8();  // window: unused
  if (h.length < kHeaderSize || h.length > max_packet_size) {
    throw ProtocolError("packet length " + std::to_string(h.length) + " outside 8.." +
                        std::to_string(max_packet_size));
  }
  return h;
}

bool Channel::ReadExact(std::uint8_t* into, std::size_t n, Deadline deadline, bool at_boundary) {
  std::size_t got = 0;
  while (got < n) {
    if (deadline) {
      using std::chrono::milliseconds;
      const auto left = std::chrono::ceil<milliseconds>(*deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      const int rc = left.count() <= 0 ? 0 : ::poll(&p, 1, static_cast<int>(std::min<milliseconds::rep>(left.count(), 1 << 30)));
      if (rc == 0) throw ProtocolError("the client sent nothing in time");
      if (rc < 0 && errno != EINTR) throw ProtocolError(std::string("poll: ") + std::strerror(errno));
      if (rc < 0) continue;
    }
    const ssize_t k = ::recv(fd_, into + got, n - got, 0);
    if (k == 0) {
      if (got == 0 && at_boundary) return false;
      throw ProtocolError("connection closed inside a packet");
    }
    if (k < 0) {
      if (errno == EINTR) continue;
      throw ProtocolError(std::string("recv: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(k);
  }
  return true;
}

bool Channel::Read(Message* out, Deadline deadline) {
  while (true) {
    out->payload.clear();
    out->too_large = false;
    bool first = true;
    bool ignore = false;
    while (true) {
      std::uint8_t raw[kHeaderSize];
      if (!ReadExact(raw, kHeaderSize, deadline, first)) return false;
      const PacketHeader h = ParsePacketHeader(raw, max_incoming_);
      if (first) {
        out->type = h.type;
      } else if (h.type != out->type) {
        throw ProtocolError("packet type changed inside a message");
      }
      const std::size_t data = h.length - kHeaderSize;
      if (!out->too_large && out->payload.size() + data > max_message_) {
        out->too_large = true;
        out->payload.clear();
        out->payload.shrink_to_fit();
      }
      if (out->too_large) {
        std::uint8_t skipped[kMaxPacketSize];
        if (data > 0) ReadExact(skipped, data, deadline, false);
      } else {
        const std::size_t at = out->payload.size();
        out->payload.resize(at + data);
        if (data > 0) ReadExact(out->payload.data() + at, data, deadline, false);
      }
      first = false;
      if (h.status & kStatusIgnore) ignore = true;
      if (h.status & kStatusEndOfMessage) break;
    }
    // A message the client marked "ignore" is dropped whole.
    if (!ignore) return true;
  }
}

bool Channel::WaitReadable(int wake_fd) const {
  pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  while (true) {
    const int rc = ::poll(p, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    if (p[1].revents != 0) return false;
    if (p[0].revents != 0) return true;
  }
}

void Channel::WriteSome(PacketType type, ByteWriter& pending) {
  const std::size_t room = packet_size_ - kHeaderSize;
  const std::size_t whole = pending.Size() / room * room;
  if (whole == 0) return;
  const std::vector<std::uint8_t>& data = pending.Data();
  Send(type, std::span(data.data(), whole), false);
  const std::vector<std::uint8_t> rest(data.begin() + static_cast<std::ptrdiff_t>(whole), data.end());
  pending.Clear();
  pending.Bytes(rest);
}

void Channel::Write(PacketType type, std::span<const std::uint8_t> payload) { Send(type, payload, true); }

void Channel::Send(PacketType type, std::span<const std::uint8_t> payload, bool ends_message) {
  const std::size_t room = packet_size_ - kHeaderSize;
  std::size_t pos = 0;
  std::vector<std::uint8_t> packet;
  do {
    const std::size_t n = std::min(room, payload.size() - pos);
    const bool last = ends_message && pos + n == payload.size();
    const std::size_t length = n + kHeaderSize;
    packet.assign({static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(last ? kStatusEndOfMessage : 0),
                   static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                   static_cast<std::uint8_t>(spid_ >> 8), static_cast<std::uint8_t>(spid_),
                   next_packet_id_++, 0});
    packet.insert(packet.end(), payload.begin() + static_cast<std::ptrdiff_t>(pos),
                  payload.begin() + static_cast<std::ptrdiff_t>(pos + n));
    std::size_t sent = 0;
    while (sent < packet.size()) {
      const ssize_t k = ::send(fd_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) throw ProtocolError(std::string("send: ") + std::strerror(errno));
      sent += static_cast<std::size_t>(k);
    }
    pos += n;
  } while (pos < payload.size());
}

}  // namespace tds
