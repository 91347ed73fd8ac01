#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tqtest {

namespace {

// The test's environment with `add` (NAME=value) replacing entries of the
// same name.
std::vector<std::string> Environment(const std::vector<std::string>& add) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& entry : add) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
    env.push_back(entry);
  }
  return env;
}

std::string ReadAll(int fd) {
  std::string text;
  if (::lseek(fd, 0, SEEK_SET) < 0) return text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// In the child, after fork: only async-signal-safe calls.
void BecomeUser(const std::optional<uid_t>& uid) {
  if (!uid) return;
  const gid_t gid = static_cast<gid_t>(*uid);
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(*uid) != 0) ::_exit(125);
}

}  // namespace

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

std::string ProcResult::Describe() const {
  std::ostringstream s;
  s << "exit " << exit_code << (signal ? ", signal " + std::to_string(signal) : "")
    << (timed_out ? ", TIMED OUT" : "") << "\n--- stdout:\n"
    << out.substr(0, 4000) << "\n--- stderr:\n"
    << err.substr(0, 4000);
  return s.str();
}

Child::Child(const std::vector<std::string>& argv, const ChildOptions& options)
    : terminal_(options.terminal) {
  if (argv.empty()) throw std::invalid_argument("Child: no program");
  // Everything the child needs is prepared before fork.
  std::vector<std::string> env_strings = Environment(options.env);
  std::vector<char*> envp = Pointers(env_strings);
  std::vector<std::string> args = argv;
  std::vector<char*> argp = Pointers(args);

  started_ = std::chrono::steady_clock::now();
  if (terminal_) {
    pid_ = ::forkpty(&out_fd_, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      BecomeUser(options.run_as);
      ::execve(argp[0], argp.data(), envp.data());
      ::_exit(127);
    }
    ::fcntl(out_fd_, F_SETFD, FD_CLOEXEC);
    for (std::size_t done = 0; done < options.input.size();) {
      ssize_t w = ::write(out_fd_, options.input.data() + done, options.input.size() - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    return;
  }

  const std::string stdout_file = options.stdout_file.string();
  const std::string removed_folder = options.removed_folder.string();
  if (options.input.size() > 65536) throw std::invalid_argument("Child: input over 64 KiB");
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Written before the child exists: the pipe holds it, and no write can
  // meet a reader that has gone.
  if (!options.input.empty() && ::write(in[1], options.input.data(), options.input.size()) !=
                                    static_cast<ssize_t>(options.input.size())) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("cannot fill the child's standard input");
  }
  ::close(in[1]);
  out_fd_ = ::memfd_create("stdout", MFD_CLOEXEC);
  err_fd_ = ::memfd_create("stderr", MFD_CLOEXEC);
  if (out_fd_ < 0 || err_fd_ < 0) {
    ::close(in[0]);
    throw std::runtime_error("memfd_create failed");
  }
  int err_pipe[2] = {-1, -1};
  if (options.stderr_pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(in[0]);
    throw std::runtime_error("pipe failed");
  }
  const int err_target = options.stderr_pipe ? err_pipe[1] : err_fd_;
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(in[0]);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    if (::dup2(in[0], 0) < 0 || ::dup2(out_fd_, 1) < 0 || ::dup2(err_target, 2) < 0) ::_exit(126);
    if (!stdout_file.empty()) {
      const int fd = ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
      ::close(fd);
    }
    if (!removed_folder.empty() &&
        (::chdir(removed_folder.c_str()) != 0 || ::rmdir(removed_folder.c_str()) != 0))
      ::_exit(126);
    BecomeUser(options.run_as);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (options.stderr_pipe) {
    // Only the child writes into the pipe.
    ::close(err_pipe[1]);
    err_pipe_ = err_pipe[0];
    ::fcntl(err_pipe_, F_SETFL, ::fcntl(err_pipe_, F_GETFL) | O_NONBLOCK);
  }
}

void Child::CloseStderrPipe() {
  if (err_pipe_ >= 0) ::close(err_pipe_);
  err_pipe_ = -1;
}

std::string Child::ErrSoFar() const {
  std::string text;
  if (err_fd_ < 0) return text;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(err_fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  CloseStderrPipe();
}

bool Child::Running() {
  if (reaped_) return false;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
    reaped_ = true;
    ended_ = std::chrono::steady_clock::now();
    return false;
  }
  return true;
}

void Child::Kill() {
  if (!reaped_) ::kill(pid_, SIGKILL);
}

void Child::DrainTerminal(int timeout_ms) {
  pollfd p{out_fd_, POLLIN, 0};
  while (::poll(&p, 1, timeout_ms) > 0) {
    char buf[65536];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) return;  // EIO once the program has closed the terminal
    terminal_out_.append(buf, static_cast<std::size_t>(n));
    timeout_ms = 0;
  }
}

ProcResult Child::Wait(std::chrono::seconds timeout) {
  ProcResult r;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      Kill();
      ::waitpid(pid_, &status_, 0);
      reaped_ = true;
      ended_ = std::chrono::steady_clock::now();
      break;
    }
    if (terminal_) {
      DrainTerminal(10);  // a terminal's buffer is small: keep it empty
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (terminal_) {
    DrainTerminal(0);
    r.out = terminal_out_;
  } else {
    r.out = ReadAll(out_fd_);
    r.err = ReadAll(err_fd_);
  }
  if (WIFEXITED(status_)) {
    r.exit_code = WEXITSTATUS(status_);
  } else if (WIFSIGNALED(status_)) {
    r.signal = WTERMSIG(status_);
  }
  r.wall_ms = std::chrono::duration<double, std::milli>(ended_ - started_).count();
  return r;
}

ProcResult Run(const std::vector<std::string>& argv, const ChildOptions& options,
               std::chrono::seconds timeout) {
  Child child(argv, options);
  return child.Wait(timeout);
}

}  // namespace tqtest
