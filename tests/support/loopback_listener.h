// Loopback ports for tests of what a client does when no SQL Server
// answers: one that nothing listens on, and a listener that accepts and
// never answers a login.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tqtest {

// A loopback port that nothing listens on: bound, then released.
std::uint16_t ClosedLoopbackPort();

// A TCP listener on an ephemeral loopback port that accepts every
// connection and keeps it open; with `answer`, it sends that text once the
// client has written something (as a web server answers a request). Then it
// says nothing more. Stopped, and its connections closed, by the destructor.
class MuteListener {
 public:
  explicit MuteListener(std::string answer = {});
  ~MuteListener();
  MuteListener(const MuteListener&) = delete;
  MuteListener& operator=(const MuteListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void Serve();

  std::string answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> clients_;
  std::thread thread_;
};

}  // namespace tqtest
