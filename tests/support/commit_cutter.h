// CommitCutter: a TCP proxy on an ephemeral loopback port between a TDS
// client and a server, that cuts the link at the first commit request a
// client sends (a transaction-manager commit, or a language batch that
// commits). Every other byte passes unchanged, in both directions.
//
//   tqtest::FrontEnd server(dir);
//   tqtest::CommitCutter cutter(server.port(), tqtest::CommitCutter::Cut::kAfterCommit);
//   ... connect the client to cutter.port() ...
//   EXPECT_TRUE(cutter.Cut());
//
// The cut closes both sides of that connection. Connections made after it
// pass through unchanged, unless the cutter was told to refuse them
// (Then::kRefuse): it then closes each at once, as a server that went away.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tqtest {

class CommitCutter {
 public:
  enum class Cut {
    kAfterCommit,   // the commit request reaches the server, then the link goes
    kBeforeCommit,  // the link goes instead of the commit request
  };
  enum class Then { kPass, kRefuse };

  // Listens on 127.0.0.1 and forwards to 127.0.0.1:`server_port`; throws
  // std::runtime_error when it cannot listen.
  CommitCutter(std::uint16_t server_port, Cut cut, Then then = Then::kPass);
  ~CommitCutter();
  CommitCutter(const CommitCutter&) = delete;
  CommitCutter& operator=(const CommitCutter&) = delete;

  std::uint16_t port() const { return port_; }
  // Whether a commit request was seen and the link cut.
  bool Cut() const { return cut_done_; }

 private:
  void AcceptLoop();
  void Pump(int client, int server);

  std::uint16_t server_port_;
  enum Cut cut_;
  Then then_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> cut_done_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> pumps_;
  std::vector<int> fds_;  // every open socket of the pumps, shut down on stop
};

}  // namespace tqtest
