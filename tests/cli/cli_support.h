// The end-to-end tests' view of the shared test support: the real
// `carryforward` run as a user would, and the server's files read directly
// to see what it did.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <sstream>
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

// Where the program runs, when not as the test does.
struct Launch {
  // Standard output goes to this file (opened for writing, e.g. /dev/full)
  // instead of to the test; Outcome::out stays empty.
  std::filesystem::path stdout_file;
  // The program starts in this folder, which is removed before it runs: its
  // current folder no longer exists.
  std::filesystem::path removed_folder;
};

// Runs `program` with `args`, the test's environment plus `env` (NAME=value
// entries, which replace the test's), and `input` on standard input (a
// pipe, so never a terminal).
inline Outcome RunProgram(const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, const std::string& input = {},
                          const Launch& launch = {}, const tqtest::Program& program = {}) {
  return program.Run(args, {.env = env,
                            .input = input,
                            .stdout_file = launch.stdout_file,
                            .removed_folder = launch.removed_folder});
}

// The same with standard input, output and error on one pseudo-terminal;
// `out` holds everything written to it, `input` is typed at the start.
inline Outcome RunOnTerminal(const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {},
                             const std::string& input = {}) {
  return tqtest::Program{}.Run(args, {.env = env, .input = input, .terminal = true});
}

// The JSON lines that a --json command wrote on standard output: every
// line one JSON object (a failed expectation for each that is not).
inline std::vector<nlohmann::json> JsonLines(const Outcome& o) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(o.out);
  for (std::string line; std::getline(in, line);) {
    try {
      lines.push_back(nlohmann::json::parse(line));
      if (!lines.back().is_object()) ADD_FAILURE() << "not a JSON object: " << line;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a JSON line: " << line << "\n" << e.what();
    }
  }
  return lines;
}

// The one JSON line that a --json run wrote on standard output; an empty
// object, and a failed expectation, when it is not one.
inline nlohmann::json ParseJson(const Outcome& o) {
  const std::vector<nlohmann::json> lines = JsonLines(o);
  if (lines.size() != 1 || o.out.empty() || o.out.back() != '\n') {
    ADD_FAILURE() << "standard output is not one JSON line:\n" << o.out;
    return nlohmann::json::object();
  }
  return lines[0];
}

// Runs a native script on a database file.
inline void Native(const std::filesystem::path& db, const std::string& script) {
  tqtest::NativeExec(db, script);
}

}  // namespace clitest
