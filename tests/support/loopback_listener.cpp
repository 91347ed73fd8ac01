#include "loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tqtest {
namespace {

// Binds `fd` to an ephemeral loopback port and returns the port (0 when it
// cannot).
std::uint16_t BindLoopback(int fd) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 0;
  return ntohs(addr.sin_port);
}

}  // namespace

std::uint16_t ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const std::uint16_t port = BindLoopback(fd);
  close(fd);
  return port;
}

MuteListener::MuteListener(std::string answer) : answer_(std::move(answer)) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("cannot make a socket");
  port_ = BindLoopback(fd_);
  if (port_ == 0 || listen(fd_, 8) != 0) {
    close(fd_);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  thread_ = std::thread([this] { Serve(); });
}

MuteListener::~MuteListener() {
  stop_ = true;
  shutdown(fd_, SHUT_RDWR);  // wakes the accept
  thread_.join();
  for (int c : clients_) close(c);
  close(fd_);
}

void MuteListener::Serve() {
  while (!stop_) {
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    clients_.push_back(c);
    if (!answer_.empty()) {
      char request[4096];
      if (read(c, request, sizeof request) > 0) (void)!write(c, answer_.data(), answer_.size());
    }
  }
}

}  // namespace tqtest
