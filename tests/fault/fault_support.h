// Shared pieces of the fault tests: child processes of the real
// `carryforward` program, demo servers in scratch folders, the program's
// trace, and content checksums of every database of a server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tqfault {

namespace fs = std::filesystem;

// True when TQ_FAULT_FULL=1: the full variants (large servers, many kill
// points, many rounds) instead of the quick ones that `make test` runs.
bool FullRun();

// A fresh directory, removed with everything in it on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

struct ProcResult {
  int exit_code = -1;  // -1 when killed by a signal or timed out
  int signal = 0;      // the signal that ended it, 0 when it exited
  bool timed_out = false;
  double wall_ms = 0;
  std::string out;               // standard output
  std::string err;               // standard error
  std::string Describe() const;  // exit, signal and both outputs, for messages
};

// A running child process. Standard input is /dev/null, so the program
// never waits for an answer; standard output and error go to files.
class Child {
 public:
  // Starts `argv` (argv[0] a path) with `env` added to this process's
  // environment. `log_prefix` + ".out"/".err" receive the outputs. When
  // `run_as_uid` is given the child drops to that user (and its group)
  // before it runs the program. With `stderr_pipe` standard error goes into
  // a pipe whose read end (non-blocking) is StderrPipe() instead.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const fs::path& log_prefix, std::optional<uid_t> run_as_uid = std::nullopt,
        bool stderr_pipe = false);
  ~Child();  // kills and reaps a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // The read end of the standard-error pipe; -1 without one or once closed.
  int StderrPipe() const { return stderr_pipe_; }
  // Closes the read end: the child's later writes to standard error fail.
  void CloseStderrPipe();
  // True while the process has not ended (reaps it when it has).
  bool Running();
  void Kill();  // SIGKILL
  // Waits for the end (SIGKILL after `timeout`), and reads its outputs.
  ProcResult Wait(std::chrono::seconds timeout = std::chrono::seconds(600));
  std::chrono::steady_clock::time_point Started() const { return started_; }

 private:
  pid_t pid_ = -1;
  int stderr_pipe_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  fs::path log_prefix_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point ended_;
};

// The exit status of a program that a sanitizer stopped.
inline constexpr int kSanitizerExit = 86;

// The environment every program run of a test gets: its own automation
// registry under `scratch`, no colour, and kSanitizerExit for sanitizer
// reports.
std::vector<std::string> ProgramEnv(const fs::path& scratch);

// Runs `carryforward` with `args` to its end.
ProcResult RunProgram(const std::vector<std::string>& args, const fs::path& scratch,
                      std::optional<uid_t> run_as_uid = std::nullopt);

// `carryforward demo DIR --rows N [extra]`; fails the test when it fails.
void MakeDemo(const fs::path& dir, std::int64_t rows, const fs::path& scratch,
              const std::vector<std::string>& extra = {});

// Arguments of an unattended carry-forward of account 001, year 2026 (or
// `account`/`year`), without the reconciliation; `trace` added when given.
std::vector<std::string> RunArgs(const fs::path& server, const std::string& account = "001",
                                 const std::string& year = "2026",
                                 const std::optional<fs::path>& trace = std::nullopt);

// Copies a server folder (`to` must not exist).
void CopyServer(const fs::path& from, const fs::path& to);

// One line of the program's trace.
struct TraceOp {
  std::int64_t seq = 0;
  std::string db;
  std::string op;
  std::string sql;
  std::int64_t rows = 0;
  double ms = 0;
  std::optional<std::string> error;
};
std::vector<TraceOp> ReadTrace(const fs::path& file);
// Complete lines in the trace file so far (0 when it does not exist yet).
std::size_t TraceLines(const fs::path& file);

// What a database holds, judged by SQLite itself (never through the
// component's own layers). Opening the file read-write lets SQLite roll back
// a hot journal that a killed writer left, as the server's next open would.
struct DbState {
  std::string integrity;                // integrity_check's answer ("ok" when sound)
  std::uint64_t content = 0;            // schema and every row, order-independent; row
                                        // versions (timestamp columns) left out since
                                        // the server stamps them afresh on each insert
  std::map<std::string, int> triggers;  // table (lower case) -> triggers on it
  bool operator==(const DbState& o) const {
    return integrity == o.integrity && content == o.content && triggers == o.triggers;
  }
};
DbState InspectDb(const fs::path& file);

// Every "*.db" of a server, by database name in lower case.
using ServerState = std::map<std::string, DbState>;
ServerState InspectServer(const fs::path& dir);

// Files of a server folder other than the databases themselves (journals
// left behind, stray files), by name.
std::vector<std::string> StrayFiles(const fs::path& dir);

// Runs one native SQLite script on a database file; fails the test on error.
void NativeExec(const fs::path& db_file, const std::string& sql);
// One native query; each row's values as text joined by '|'.
std::vector<std::string> NativeQuery(const fs::path& db_file, const std::string& sql);

// The names of the three databases that a run changes and the one it reads.
inline constexpr const char* kNewYear = "acct001_2026";
inline constexpr const char* kPrevYear = "acct001_2025";
inline constexpr const char* kSystem = "tqsystem";
inline constexpr const char* kWorkflow = "n6workflow";

}  // namespace tqfault
