// FrontEnd (see front_end_process.h).

#include "front_end_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "process.h"

namespace tqtest {

FrontEnd::FrontEnd(const std::filesystem::path& dir, const std::vector<std::string>& extra_args,
                   const std::string& password, const std::filesystem::path& stderr_file) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> args = {TQ_SQLSERVER_PROGRAM, dir.string(), "--listen", "127.0.0.1:0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    if (!stderr_file.empty()) {
      const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (err < 0) ::_exit(127);
      ::dup2(err, 2);
    }
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("TQSQLSERVER_PASSWORD", password.c_str(), 1);
    auto argv = Pointers(args);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  stdout_fd_ = out[0];
  char c;
  while (::read(stdout_fd_, &c, 1) == 1 && c != '\n') first_line_ += c;
  const std::size_t colon = first_line_.rfind(':');
  if (first_line_.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
    Stop();
    throw std::runtime_error("tqsqlserver did not start: \"" + first_line_ + "\"");
  }
  port_ = static_cast<std::uint16_t>(std::stoi(first_line_.substr(colon + 1)));
}

FrontEnd::~FrontEnd() { Stop(); }

int FrontEnd::Stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  ::close(stdout_fd_);
  return status;
}

std::string FrontEndConnection(std::uint16_t port, const std::string& database) {
  std::string catalog = database;
  if (catalog.find_first_of(";=\"'") != std::string::npos || catalog.front() == ' ' ||
      catalog.back() == ' ') {
    const char quote = catalog.find('"') == std::string::npos ? '"' : '\'';
    catalog = quote + catalog + quote;
  }
  return "Provider=SQLOLEDB;Data Source=127.0.0.1," + std::to_string(port) +
         ";Initial Catalog=" + catalog + ";User ID=sa";
}

}  // namespace tqtest
