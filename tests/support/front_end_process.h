// FrontEnd: the real tqsqlserver program on an ephemeral loopback port,
// serving a server folder; stopped with SIGTERM by the destructor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace tqtest {

inline constexpr char kFrontEndPassword[] = "Pa55-word";

class FrontEnd {
 public:
  // Starts the program on `dir` with the login password `password` and
  // waits for its "listening on" line; throws std::runtime_error when it
  // does not come. Its standard error goes to `stderr_file` when given (the
  // test's own otherwise).
  explicit FrontEnd(const std::filesystem::path& dir, const std::vector<std::string>& extra_args = {},
                    const std::string& password = kFrontEndPassword,
                    const std::filesystem::path& stderr_file = {});
  ~FrontEnd();
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& first_line() const { return first_line_; }
  // Sends SIGTERM and returns the exit status (as waitpid reports it).
  int Stop();

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string first_line_;
};

// The engines the end-to-end tests run on: the embedded server in-process
// (--server), and through the front end (--connection).
enum class Engine { kEmbedded, kTds };
inline const char* EngineName(Engine e) { return e == Engine::kEmbedded ? "Embedded" : "Tds"; }
// How GoogleTest shows a test's engine.
inline void PrintTo(Engine e, std::ostream* os) { *os << EngineName(e); }

// The ADO connection string of `database` on the front end at `port`, as
// carryforward's --connection takes it (User ID sa, no password); the name
// quoted when it holds connection-string syntax.
std::string FrontEndConnection(std::uint16_t port, const std::string& database);

}  // namespace tqtest
