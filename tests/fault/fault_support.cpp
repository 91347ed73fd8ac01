/*
 * Drives the program under test as a child process and turns its trace file into data that tests
 * can compare. A demo server is generated once and then copied, so a run changes the copy and the
 * source stays usable as the state before. RunToCompletion chains the other helpers: copy, traced
 * run, inspection, then the trace.
 */
#include "fault_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace tqfault {

bool FullRun() {
  const char* v = std::getenv("TQ_FAULT_FULL");
  // Only the exact text 1 counts; unset, empty or "true" gives the quick variants.
  return v != nullptr && std::string(v) == "1";
}

ProcResult RunProgram(const std::vector<std::string>& args, const fs::path& scratch,
                      const Program& program) {
  return program.Run(args, {.env = ProgramEnv(scratch)});
}

void MakeDemo(const fs::path& dir, std::int64_t rows, const fs::path& scratch,
              const std::vector<std::string>& extra, const Program& program) {
  std::vector<std::string> args{"demo", dir.string(), "--rows", std::to_string(rows)};
  args.insert(args.end(), extra.begin(), extra.end());
  ProcResult r = RunProgram(args, scratch, program);
  // A fatal assertion returns from this function only, so a caller must check for fatal failures
  // itself before using dir.
  ASSERT_EQ(r.exit_code, 0) << "carryforward demo failed: " << r.Describe();
}

std::vector<std::string> RunArgs(const fs::path& server, const std::string& account,
                                 const std::string& year, const std::optional<fs::path>& trace) {
  // The order matters: tests overwrite elements 1 and 2 to swap the server folder for a connection
  // string.
  std::vector<std::string> args{"run",    "--server", server.string(), "--account",     account,
                                "--year", year,       "--yes",         "--no-reconcile"};
  if (trace) {
    args.push_back("--trace");
    args.push_back(trace->string());
  }
  return args;
}

void CopyServer(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
}

void RunToCompletion(const fs::path& pristine, const fs::path& scratch, CompleteRun* out) {
  const fs::path reference = scratch / "reference";
  CopyServer(pristine, reference);
  const fs::path trace = scratch / "reference.jsonl";
  ProcResult r = RunProgram(RunArgs(reference, "001", "2026", trace), scratch);
  ASSERT_EQ(r.exit_code, 0) << r.Describe();
  out->after = InspectServer(reference);
  out->trace = ReadTrace(trace);
  ASSERT_FALSE(out->trace.empty());
}

std::vector<TraceOp> ReadTrace(const fs::path& file) {
  std::vector<TraceOp> ops;
  std::ifstream in(file);
  std::string line;
  // getline also yields a last line without a newline, and parse throws on half-written JSON, so
  // read the trace after the run has ended.
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    TraceOp op;
    op.seq = j.value("seq", std::int64_t{0});
    op.db = j.value("db", std::string());
    op.op = j.value("op", std::string());
    // A null here leaves the default, whereas value() above throws when a key is present with the
    // wrong type.
    if (j.contains("sql") && j["sql"].is_string()) op.sql = j["sql"].get<std::string>();
    if (j.contains("rows") && j["rows"].is_number()) op.rows = j["rows"].get<std::int64_t>();
    if (j.contains("ms") && j["ms"].is_number()) op.ms = j["ms"].get<double>();
    if (j.contains("error") && j["error"].is_string()) op.error = j["error"].get<std::string>();
    ops.push_back(std::move(op));
  }
  return ops;
}

std::size_t TraceLines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  // Counting newlines leaves out a line still being written: "a\nb" gives 1.
  return static_cast<std::size_t>(
      std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

}  // namespace tqfault
