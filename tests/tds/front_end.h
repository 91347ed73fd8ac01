// FrontEnd: the real tqsqlserver program on an ephemeral loopback port,
// serving a TempServer's folder; stopped with SIGTERM by the destructor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "temp_server.h"

namespace tqtest {

inline constexpr char kFrontEndPassword[] = "Pa55-word";

class FrontEnd {
 public:
  // Starts the program with `password` as the one it accepts and waits
  // for its "listening on" line.
  explicit FrontEnd(const TempServer& server, const std::vector<std::string>& extra_args = {},
                    const std::string& password = kFrontEndPassword);
  ~FrontEnd();
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& first_line() const { return first_line_; }
  // Sends SIGTERM and returns the exit status (as waitpid reports it).
  int Stop();

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string first_line_;
};

// Runs `argv` with `input` on standard input; returns its exit code and
// puts standard output and error, merged, into `output`.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output);

// A raw TCP connection to the loopback port, for speaking bytes directly.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  void Send(const std::vector<std::uint8_t>& bytes);
  // Reads one whole reply message (packets up to end of message); empty
  // when the server closed the connection instead.
  std::vector<std::uint8_t> ReadReply();
  // True when the server has closed the connection (reads end of stream).
  bool Closed();

 private:
  int fd_ = -1;
};

// One TDS packet of `type` carrying `payload` (end of message).
std::vector<std::uint8_t> Packet(std::uint8_t type, const std::vector<std::uint8_t>& payload);
// Pre-login and login messages a client sends to log in as sa.
std::vector<std::uint8_t> PreLoginPacket();
std::vector<std::uint8_t> LoginPacket(const std::u16string& user, const std::u16string& password,
                                      const std::u16string& database);
// A SQL batch message with ALL_HEADERS (no transaction).
std::vector<std::uint8_t> BatchPacket(const std::u16string& text);

}  // namespace tqtest
