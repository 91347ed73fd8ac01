// One client connection: the state machine from pre-login to the request
// loop, on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "batch.h"
#include "channel.h"
#include "rpc.h"
#include "session.h"
#include "tds/server.h"

namespace tds {

class Connection {
 public:
  Connection(int fd, const ServerConfig& config, std::uint16_t spid);
  ~Connection();  // closes the socket
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs until the client leaves, breaks the protocol, or Abort.
  void Run() noexcept;
  // From another thread: ends the connection (its blocked reads return, its
  // running statement is interrupted).
  void Abort() noexcept;
  bool finished() const { return finished_; }

 private:
  enum class State { kPreLogin, kLogin, kReady };

  void Handle(const Message& m);
  void PreLogin(const Message& m);
  void Login(const Message& m);
  void Batch(const Message& m);
  void Rpc(const Message& m);
  // Runs a request (`run` writes its reply, flushing rows as they come)
  // while the attention watcher listens, then sends the reply, or ends it
  // and acknowledges the attention when the client cancelled it.
  void RunRequest(const std::function<void(ByteWriter&, const std::atomic<bool>&, const ReplyFlush&)>& run);
  void Transaction(const Message& m);
  // The acknowledgement of an attention, a reply message of its own.
  void AcknowledgeAttention();
  void Refuse(const ByteWriter& tokens);
  void Trace(const std::string& line) const;
  // One line on the server's log (ServerConfig::log), whether or not it traces.
  void Log(const std::string& line) const;

  int fd_;
  const ServerConfig& config_;
  std::uint16_t spid_;
  std::string peer_;  // the client's address, HOST:PORT
  Channel channel_;
  const std::chrono::steady_clock::time_point login_deadline_;  // set at accept
  State state_ = State::kPreLogin;
  bool closing_ = false;  // the reply just sent ends the connection
  std::mutex session_mutex_;  // guards session_ against Abort
  std::unique_ptr<Session> session_;
  PreparedStatements prepared_;  // the statements sp_prepare left, by handle
  std::unique_ptr<Message> pending_;  // read while a request ran
  std::uint32_t version_ = 0;  // the TDS version the login agreed (0 before)
  std::atomic<bool> aborted_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace tds
