// The TDS front end of the embedded server: serves a server folder to TDS
// 7.1-7.4 clients (FreeTDS, ODBC drivers, jTDS), each connection a session of
// the embedded server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "sqlserver/server.h"

namespace tds {

// 64 sessions (the default number of connections) of 32 MiB each stay
// within 2 GiB even when every one of them is at its limit.
inline constexpr std::int64_t kDefaultMaxSessionMemory = std::int64_t{32} << 20;
inline constexpr std::int64_t kMinSessionMemory = std::int64_t{4} << 20;

struct ServerConfig {
  std::filesystem::path dir;     // the server folder
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;        // 0: any free port
  std::string user = "sa";       // the one SQL Server login
  std::u16string password;       // its password (required, never logged)
  int max_connections = 64;      // further clients are turned away
  // What one session may hold (--max-memory): the engine's memory for its
  // work, every allocation counted. A quarter of it bounds each of one
  // value or stored row, one statement's text, one request and the rows a
  // result holds back to size its columns (part_bytes).
  std::int64_t max_session_memory = kDefaultMaxSessionMemory;
  std::int64_t part_bytes() const { return max_session_memory / 4; }
  int login_timeout_ms = 30000;  // from the accept, pre-login and login must have arrived by then
  // What a session waits for another connection's lock, at the login's open
  // too, until the client sets its own with SET LOCK_TIMEOUT (milliseconds,
  // -1 for no limit): the embedded server's own by default.
  std::int64_t lock_timeout_ms = std::int64_t{sqlserver::kDefaultLockTimeoutSeconds} * 1000;
  std::ostream* trace = nullptr; // when set: every request's kind and text (never a password)
  std::ostream* log = nullptr;   // when set: every refused login, with the client's address
};

// True for an address of the loopback (127.0.0.0/8, ::1, "localhost").
bool IsLoopback(const std::string& host);

// Each connection's session is a session of the embedded server's ADO
// provider ("Provider=SQLite"), opened through the provider interface: the
// program registers that provider (sqlserver::RegisterProvider) before the
// server starts.
class Server {
 public:
  explicit Server(ServerConfig config);
  ~Server();  // stops first
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens. Throws std::runtime_error naming the address when it
  // cannot.
  void Start();
  // The address actually bound (the port chosen for port 0).
  std::string host() const;
  std::uint16_t port() const;

  // Accepts connections until Stop; each runs on a thread of its own.
  void Serve();
  // From any thread (a signal handler's thread): stops accepting, ends
  // every connection (running statements interrupted, open transactions
  // rolled back, files closed) and makes Serve return once they have.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tds
