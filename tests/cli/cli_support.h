// The end-to-end tests' view of the shared test support: the real
// `carryforward` run as a user would, and the server's files read directly
// to see what it did.
#pragma once

#include <string>
#include <vector>

#include "process.h"
#include "program.h"
#include "scratch_dir.h"
#include "sqlite_files.h"

namespace clitest {

using Outcome = tqtest::ProcResult;
using TempDir = tqtest::ScratchDir;
using tqtest::DataColumns;
using tqtest::DumpDatabase;
using tqtest::FileBytes;
using tqtest::SortedRows;

// Runs `program` with `args`, the test's environment plus `env` (NAME=value
// entries, which replace the test's), and `input` on standard input (a
// pipe, so never a terminal).
inline Outcome RunProgram(const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, const std::string& input = {},
                          const tqtest::Program& program = {}) {
  return program.Run(args, {.env = env, .input = input});
}

// The same with standard input, output and error on one pseudo-terminal;
// `out` holds everything written to it, `input` is typed at the start.
inline Outcome RunOnTerminal(const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {},
                             const std::string& input = {}) {
  return tqtest::Program{}.Run(args, {.env = env, .input = input, .terminal = true});
}

// Runs a native script on a database file.
inline void Native(const std::filesystem::path& db, const std::string& script) {
  tqtest::NativeExec(db, script);
}

}  // namespace clitest
