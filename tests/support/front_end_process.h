// FrontEnd: the real tqsqlserver program on an ephemeral loopback port,
// serving a server folder; stopped with SIGTERM by the destructor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tqtest {

inline constexpr char kFrontEndPassword[] = "Pa55-word";

class FrontEnd {
 public:
  // Starts the program on `dir` with the login password `password` and
  // waits for its "listening on" line; throws std::runtime_error when it
  // does not come.
  explicit FrontEnd(const std::filesystem::path& dir, const std::vector<std::string>& extra_args = {},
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

}  // namespace tqtest
