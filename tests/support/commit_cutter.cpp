// The commit-cutting proxy (commit_cutter.h).
#include "commit_cutter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <string>

namespace tqtest {

namespace {

constexpr std::size_t kHeader = 8;
constexpr unsigned char kSqlBatch = 0x01;
constexpr unsigned char kTransactionManager = 0x0E;
constexpr unsigned kCommitRequest = 7;

// One send may take just part of the data, so the loop goes on from where it stopped and retries
// when a signal interrupts it. MSG_NOSIGNAL turns a closed peer into a false result, where SIGPIPE
// would end the test process.
bool SendAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The payload of one packet after its ALL_HEADERS block, when it has one.
std::size_t AfterHeaders(const std::vector<unsigned char>& packet) {
  // Needs four bytes after the packet header for the block's length; a shorter packet has no
  // payload to examine, and its end is returned.
  if (packet.size() < kHeader + 4) return packet.size();
  // The length is little-endian and counts its own four bytes: a block of 22 bytes puts the
  // payload at 8 + 22 = 30. A length beyond the packet is cut down to the packet's end, which
  // keeps the callers' indexes in range.
  const std::size_t total = packet[kHeader] | (packet[kHeader + 1] << 8) |
                            (packet[kHeader + 2] << 16) |
                            (static_cast<std::size_t>(packet[kHeader + 3]) << 24);
  return std::min(packet.size(), kHeader + total);
}

// A client's request that commits: a transaction-manager commit, or a
// language batch whose text is a commit ("COMMIT", "IF @@TRANCOUNT > 0
// COMMIT", "COMMIT TRANSACTION").
bool IsCommit(const std::vector<unsigned char>& packet) {
  if (packet.size() < kHeader) return false;
  const std::size_t body = AfterHeaders(packet);
  if (packet[0] == kTransactionManager)
    return body + 2 <= packet.size() && (packet[body] | (packet[body + 1] << 8)) == kCommitRequest;
  if (packet[0] != kSqlBatch) return false;
  std::string text;  // the UTF-16 text's ASCII letters, upper-cased
  for (std::size_t i = body; i + 1 < packet.size(); i += 2) {
    if (packet[i + 1] != 0) return false;  // the component's commit is plain ASCII
    text += static_cast<char>(std::toupper(packet[i]));
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  // The length limit keeps longer batches that merely mention a commit from matching; "IF
  // @@TRANCOUNT > 0 COMMIT" has 25 characters. A batch that also contains ROLLBACK does not count
  // as a commit.
  return text.size() < 64 && text.find("COMMIT") != std::string::npos &&
         text.find("ROLLBACK") == std::string::npos;
}

}  // namespace

CommitCutter::CommitCutter(std::uint16_t server_port, enum Cut cut, Then then)
    : server_port_(server_port), cut_(cut), then_(then) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reports for port_.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Closed by hand, because the destructor does not run when a constructor throws.
    close(listen_fd_);
    throw std::runtime_error("the proxy cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket is listening and port_ is set.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

CommitCutter::~CommitCutter() {
  stopping_ = true;
  shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor is joined first because it is the thread that adds to fds_ and pumps_; after that
  // both lists get no new entries.
  acceptor_.join();
  close(listen_fd_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The sockets are shut down, not closed: this wakes the pumps, and each Pump closes its own
    // pair.
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  // Joined without holding mu_, since each Pump takes that lock on its way out and would otherwise
  // deadlock with this thread.
  for (std::thread& t : pumps_) t.join();
}

void CommitCutter::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The timeout of 100 ms bounds how long a request to stop can go unnoticed.
    if (poll(&p, 1, 100) <= 0) continue;
    const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (cut_done_ && then_ == Then::kRefuse) {
      close(client);
      continue;
    }
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server_port_);
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (server >= 0) close(server);
      close(client);
      continue;
    }
    std::lock_guard<std::mutex> lock(mu_);
    fds_.push_back(client);
    fds_.push_back(server);
    pumps_.emplace_back([this, client, server] { Pump(client, server); });
  }
}

// Copies both ways until either side ends. The client's bytes are passed on
// a whole packet at a time, so that a commit request is known before any of
// it has gone on.
void CommitCutter::Pump(int client, int server) {
  std::vector<unsigned char> pending;  // the client's bytes of an unfinished packet
  unsigned char buf[65536];
  bool open = true;
  while (open && !stopping_) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (poll(p, 2, 100) < 0 && errno != EINTR) break;
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(server, buf, sizeof buf, 0);
      if (n <= 0 || !SendAll(client, buf, static_cast<std::size_t>(n))) break;
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending.insert(pending.end(), buf, buf + n);
    while (pending.size() >= kHeader) {
      // The packet length is big-endian and includes the header: bytes 0x01 and 0x2C mean 300
      // bytes in all. A smaller value than the header would never consume it, hence the check that
      // follows.
      const std::size_t size = (static_cast<std::size_t>(pending[2]) << 8) | pending[3];
      if (size < kHeader) {  // not a TDS packet: passed on as it is
        open = SendAll(server, pending.data(), pending.size());
        pending.clear();
        break;
      }
      // The rest of the packet has not arrived; the bytes stay in pending until the next read.
      if (pending.size() < size) break;
      std::vector<unsigned char> packet(pending.begin(), pending.begin() + size);
      pending.erase(pending.begin(), pending.begin() + size);
      const bool cut = !cut_done_ && IsCommit(packet);
      // With kAfterCommit the server still receives the commit, but the loop ends before its reply
      // is passed back. Otherwise the request is dropped and the server never sees it.
      if (!cut || cut_ == Cut::kAfterCommit) {
        if (!SendAll(server, packet.data(), packet.size())) {
          open = false;
          break;
        }
      }
      if (cut) {
        // Set before the sockets are shut down below, so a client that reconnects on noticing the
        // break is already met by the refusal in AcceptLoop when then_ asks for it.
        cut_done_ = true;
        open = false;
        break;
      }
    }
  }
  // Held over both the closing and the removal from fds_. Otherwise the destructor could shut down
  // a descriptor number that was already closed and given to something else.
  std::lock_guard<std::mutex> lock(mu_);
  shutdown(client, SHUT_RDWR);
  shutdown(server, SHUT_RDWR);
  close(client);
  close(server);
  fds_.erase(std::remove(fds_.begin(), fds_.end(), client), fds_.end());
  fds_.erase(std::remove(fds_.begin(), fds_.end(), server), fds_.end());
}

}  // namespace tqtest
