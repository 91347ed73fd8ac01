// Child processes for the tests that drive real programs: start one, let it
// run (or kill it at a moment the test chooses), and read what it wrote.
//
//   tqtest::ProcResult r = tqtest::Run({"/bin/echo", "hi"});
//   EXPECT_EQ(r.exit_code, 0) << r.Describe();
//
//   tqtest::Child child(argv, {.env = {"NO_COLOR=1"}});
//   ... wait for something the program does ...
//   child.Kill();
//   tqtest::ProcResult killed = child.Wait();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tqtest {

struct ProcResult {
  int exit_code = -1;  // -1 when a signal ended it (or it timed out)
  int signal = 0;      // the signal that ended it, 0 when it exited
  bool timed_out = false;
  double wall_ms = 0;            // from the start to the end, for messages only
  std::string out;               // standard output (on a terminal: everything written to it)
  std::string err;               // standard error (on a terminal: empty)
  std::string Describe() const;  // exit, signal and both outputs, for failure messages
};

struct ChildOptions {
  // NAME=value entries added to the test's own environment, replacing an
  // entry of the same name.
  std::vector<std::string> env = {};
  // Standard input: a pipe that holds these bytes (at most 64 KiB), then its
  // end; never a terminal.
  std::string input = {};
  // Standard input, output and error on one new pseudo-terminal instead;
  // `input` is typed at the start. ProcResult::out gets everything written.
  bool terminal = false;
  // Run as this user (and the group of the same number, no supplementary
  // groups); needs root. The child ends with status 125 when it cannot.
  std::optional<uid_t> run_as = {};
  // When given (not on a terminal): standard output goes to this file,
  // opened for writing (/dev/full, say), and ProcResult::out stays empty.
  std::filesystem::path stdout_file = {};
  // When given: the program starts in this folder, which is removed before
  // it runs, so that its current folder no longer exists.
  std::filesystem::path removed_folder = {};
  // Standard error into a pipe (not on a terminal) whose reader the test
  // holds (Child::StderrPipe) and may close; ProcResult::err stays empty.
  bool stderr_pipe = false;
};

// A running child process. Its outputs go to anonymous files (on a
// terminal: to the terminal, which Wait reads), so it never blocks on them
// however long the test leaves it alone.
class Child {
 public:
  // Starts argv[0] (a path) with the arguments argv[1..]. Throws
  // std::runtime_error when it cannot fork; a program that cannot be run
  // ends with status 127.
  explicit Child(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~Child();  // kills and reaps a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // True while the process has not ended (reaps it when it has).
  bool Running();
  void Kill();  // SIGKILL; Wait reaps it
  // Waits for the end (SIGKILL after `timeout`), and reads its outputs.
  ProcResult Wait(std::chrono::seconds timeout = std::chrono::seconds(600));
  // What the program has written to standard error so far (empty on a
  // terminal or with a pipe).
  std::string ErrSoFar() const;
  // The non-blocking read end of ChildOptions::stderr_pipe; -1 without one
  // or once closed. Closing it makes the program's later writes fail.
  int StderrPipe() const { return err_pipe_; }
  void CloseStderrPipe();

 private:
  void DrainTerminal(int timeout_ms);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int out_fd_ = -1;  // anonymous file or terminal master
  int err_fd_ = -1;  // anonymous file; -1 on a terminal
  int err_pipe_ = -1;  // the read end of ChildOptions::stderr_pipe
  bool terminal_ = false;
  std::string terminal_out_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point ended_;
};

// Runs `argv` to its end.
ProcResult Run(const std::vector<std::string>& argv, const ChildOptions& options = {},
               std::chrono::seconds timeout = std::chrono::seconds(600));

// The argument or environment vector of `strings` for exec: pointers into
// them, ending with a null pointer; valid while `strings` lives unchanged.
std::vector<char*> Pointers(std::vector<std::string>& strings);

}  // namespace tqtest
