// The fault tests' own pieces: demo servers in scratch folders, the
// arguments of an unattended run, and the program's trace. Processes,
// scratch folders and the inspection of the server's files come from the
// shared test support (tests/support).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "program.h"
#include "scratch_dir.h"
#include "sqlite_files.h"

namespace tqfault {

namespace fs = std::filesystem;

using tqtest::Child;
using tqtest::ChildOptions;
using tqtest::DbState;
using tqtest::InspectDb;
using tqtest::InspectServer;
using tqtest::kSanitizerExit;
using tqtest::NativeExec;
using tqtest::NativeQuery;
using tqtest::ProcResult;
using tqtest::Program;
using tqtest::ProgramEnv;
using tqtest::ScratchDir;
using tqtest::ServerState;
using tqtest::StrayFiles;

// True when TQ_FAULT_FULL=1: the full variants (large servers, many kill
// points, many rounds) instead of the quick ones that `make test` runs.
bool FullRun();

// Runs `program` with `args` and ProgramEnv(scratch) to its end.
ProcResult RunProgram(const std::vector<std::string>& args, const fs::path& scratch,
                      const Program& program = {});

// `carryforward demo DIR --rows N [extra]`; fails the test when it fails.
void MakeDemo(const fs::path& dir, std::int64_t rows, const fs::path& scratch,
              const std::vector<std::string>& extra = {}, const Program& program = {});

// Arguments of an unattended carry-forward of account 001, year 2026 (or
// `account`/`year`), without the reconciliation; `trace` added when given.
std::vector<std::string> RunArgs(const fs::path& server, const std::string& account = "001",
                                 const std::string& year = "2026",
                                 const std::optional<fs::path>& trace = std::nullopt);

// Copies a server folder (`to` must not exist).
void CopyServer(const fs::path& from, const fs::path& to);

// One line of the program's trace. The program writes (and flushes) a line
// when an operation has ended, so a trace of n lines means that operation
// n is over and operation n + 1 has not ended yet.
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

// A complete, traced run on a copy of `pristine` (as `scratch`/"reference"):
// the state it leaves every database in, and its trace, which gives the
// order of the run's operations.
struct CompleteRun {
  ServerState after;
  std::vector<TraceOp> trace;
};
// Fails the test (fatally) when the run fails.
void RunToCompletion(const fs::path& pristine, const fs::path& scratch, CompleteRun* out);

// The names of the three databases that a run changes and the one it reads.
inline constexpr const char* kNewYear = "acct001_2026";
inline constexpr const char* kPrevYear = "acct001_2025";
inline constexpr const char* kSystem = "tqsystem";
inline constexpr const char* kWorkflow = "n6workflow";

}  // namespace tqfault
