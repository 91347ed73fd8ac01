// Crash atomicity: a carry-forward killed with SIGKILL at any moment leaves
// the new-year, system and workflow databases all exactly as they were
// before the run or all exactly as a complete run leaves them, every
// database sound, the previous year untouched and the invoice triggers in
// place.
//
// Kill points come from a first, complete run of the same server: its trace
// gives the order of the operations. The run is then repeated on fresh
// copies and killed at moments found from what the run shows (its trace,
// which it flushes line by line as each operation ends, and the files in
// the server folder), never from measured times:
//   (a) once the trace shows a given operation ended (the test polls the
//       trace, so the kill lands there or part-way through the next one);
//   (b) inside the commit while it waits: the test holds a read lock on one
//       of the other databases of the transaction, so the commit cannot
//       take the write locks it needs and the kill must leave the before
//       state;
//   (c) inside the commit once its super-journal exists (the multi-file
//       commit is under way; whether the kill lands before or after the
//       super-journal's deletion, the commit point, is up to the machine);
//   (d) once the trace shows the commit: the after state only.
//
// These run on the embedded server in-process only: what they prove is the
// atomicity of its files (journals, the super-journal) when the writing
// process dies. Through the front end the program is not the writer: the
// front end holds the transaction and rolls it back when the connection
// drops, as a SQL Server does.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"

namespace tqfault {
namespace {

using tqtest::ReadLock;

using std::chrono::microseconds;

enum class Phase { kBefore, kAfter, kNeither };

struct KillPoint {
  std::string name;
  std::size_t after_lines = 0;        // kill once the trace has this many lines
  std::string hold = {};              // (b): the database file to hold a read lock on
  bool super_journal = false;         // (c): and once a super-journal exists
  std::optional<Phase> must_be = {};  // the only state this kill may leave
};

// True once a super-journal (a multi-database commit in progress) is in `dir`.
bool SuperJournalIn(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find("-mj") != std::string::npos) return true;
  }
  return false;
}

// Waits for the moment of `point`, then kills. Returns true when the kill
// came before the child ended on its own.
bool KillAt(Child& child, const fs::path& work, const fs::path& trace, const KillPoint& point) {
  auto wait_for = [&](auto&& reached) {
    while (!reached()) {
      if (!child.Running()) return false;
      std::this_thread::sleep_for(microseconds(100));
    }
    return true;
  };
  if (!wait_for([&] { return TraceLines(trace) >= point.after_lines; })) return false;
  if (point.super_journal && !wait_for([&] { return SuperJournalIn(work); })) return false;
  if (!child.Running()) return false;
  child.Kill();
  return true;
}

std::string Describe(const TraceOp& op) {
  return op.op + (op.sql.empty() ? "" : " " + op.sql.substr(0, 40));
}

std::vector<KillPoint> PlanKillPoints(const std::vector<TraceOp>& trace, bool full) {
  std::vector<KillPoint> points;
  const std::size_t n = trace.size();
  // REQUIRES: the trace has a commit.
  auto commit =
      std::find_if(trace.begin(), trace.end(), [](const TraceOp& op) { return op.op == "commit"; });
  const std::size_t before_commit = static_cast<std::size_t>(commit - trace.begin());
  // (a) once an operation has ended: every one in the full run, a spread
  // and the last before the commit in the quick one.
  std::vector<std::size_t> lines;
  if (full) {
    for (std::size_t k = 1; k <= before_commit; ++k) lines.push_back(k);
  } else {
    for (int k = 1; k <= 3; ++k) lines.push_back(std::max<std::size_t>(1, before_commit * k / 4));
    lines.push_back(before_commit);
  }
  for (std::size_t line : lines) {
    points.push_back({"once trace line " + std::to_string(line) + " (" + Describe(trace[line - 1]) +
                          ") is written",
                      line});
  }
  // (b) inside the commit, waiting for each other database of it.
  for (const char* db : {"tqsystem.db", "n6workflow.db"}) {
    points.push_back({std::string("inside the commit, waiting for ") + db, before_commit, db, false,
                      Phase::kBefore});
  }
  // (c) inside the commit, once the super-journal exists.
  for (int i = 0; i < (full ? 6 : 2); ++i) {
    points.push_back(
        {"inside the commit, once the super-journal exists (" + std::to_string(i + 1) + ")",
         before_commit, "", true});
  }
  // (d) once the commit has returned.
  points.push_back(
      {"once the commit is in the trace", before_commit + 1, "", false, Phase::kAfter});
  if (full) {
    for (std::size_t line = before_commit + 2; line <= n; ++line)
      points.push_back({"once trace line " + std::to_string(line) + " (" +
                            Describe(trace[line - 1]) + ") is written",
                        line, "", false, Phase::kAfter});
  }
  return points;
}

Phase Classify(const DbState& now, const DbState& before, const DbState& after) {
  if (now.content == before.content) return Phase::kBefore;
  if (now.content == after.content) return Phase::kAfter;
  return Phase::kNeither;
}

const char* Name(Phase p) {
  return p == Phase::kBefore ? "before" : p == Phase::kAfter ? "after" : "NEITHER";
}

TEST(CrashAtomicity, EveryKillLeavesAllDatabasesBeforeOrAllAfter) {
  const bool full = FullRun();
  const std::int64_t rows = full ? 200000 : 3000;
  ScratchDir scratch;
  const fs::path pristine = scratch.Path() / "pristine";
  ASSERT_NO_FATAL_FAILURE(MakeDemo(pristine, rows, scratch.Path()));

  const ServerState before = InspectServer(pristine);
  ASSERT_TRUE(before.count(kNewYear) && before.count(kSystem) && before.count(kWorkflow) &&
              before.count(kPrevYear))
      << "the demo server lacks one of the databases the test watches";

  // The complete run that fixes the after state and the kill points.
  const fs::path reference = scratch.Path() / "reference";
  CopyServer(pristine, reference);
  const fs::path ref_trace = scratch.Path() / "reference.jsonl";
  ProcResult ref = RunProgram(RunArgs(reference, "001", "2026", ref_trace), scratch.Path());
  ASSERT_EQ(ref.exit_code, 0) << ref.Describe();
  const ServerState after = InspectServer(reference);
  for (const char* db : {kNewYear, kSystem}) {
    ASSERT_NE(before.at(db).content, after.at(db).content)
        << db << " is the same before and after a run, so a kill could not show a mix";
  }
  const std::vector<TraceOp> trace = ReadTrace(ref_trace);
  ASSERT_TRUE(std::any_of(trace.begin(), trace.end(), [](const TraceOp& op) {
    return op.op == "commit";
  })) << "the reference run's trace has no commit";

  std::vector<KillPoint> points = PlanKillPoints(trace, full);
  if (full) {
    EXPECT_GE(points.size(), 30u);
  }

  int killed = 0;
  int seen_before = 0;
  int seen_after = 0;
  const fs::path work = scratch.Path() / "work";
  const fs::path work_trace = scratch.Path() / "work.jsonl";
  for (const KillPoint& point : points) {
    SCOPED_TRACE("kill point: " + point.name);
    fs::remove_all(work);
    fs::remove(work_trace);
    CopyServer(pristine, work);
    std::optional<ReadLock> hold;
    if (!point.hold.empty()) hold.emplace(work / point.hold);
    // A bound only against a hang: the held lock is released at the kill.
    std::vector<std::string> args = RunArgs(work, "001", "2026", work_trace);
    args.insert(args.end(), {"--lock-timeout", "600"});
    const Program program;
    Child child(program.Argv(args), program.Options({.env = ProgramEnv(scratch.Path())}));
    bool was_killed = KillAt(child, work, work_trace, point);
    ProcResult r = child.Wait();
    if (hold) {
      // Closing this process's descriptor of the file is what frees it, so
      // this comes before anything here opens the databases again.
      hold->Release();
      EXPECT_TRUE(was_killed) << "the commit did not wait for the held database: " << r.Describe();
    }
    // What the kill left behind, before anything opens a database: journals
    // show that it landed inside a transaction, a super-journal that it
    // landed inside the commit of several files.
    std::string left;
    for (const auto& f : StrayFiles(work)) left += " " + f;
    if (was_killed) {
      ++killed;
    } else {
      EXPECT_EQ(r.exit_code, 0) << "a run that was not killed must complete: " << r.Describe();
    }

    const ServerState now = InspectServer(work);
    for (const auto& [name, state] : now) {
      EXPECT_EQ(state.integrity, "ok") << "database " << name;
    }
    EXPECT_EQ(now.at(kPrevYear).content, before.at(kPrevYear).content)
        << "the previous year changed";
    Phase p_new = Classify(now.at(kNewYear), before.at(kNewYear), after.at(kNewYear));
    Phase p_sys = Classify(now.at(kSystem), before.at(kSystem), after.at(kSystem));
    Phase p_wf = Classify(now.at(kWorkflow), before.at(kWorkflow), after.at(kWorkflow));
    // The workflow table is emptied on both sides of a run; it may equal the
    // before state in either phase when the demo left it empty.
    bool wf_ok = p_wf == p_new || before.at(kWorkflow).content == after.at(kWorkflow).content;
    EXPECT_TRUE(p_new != Phase::kNeither && p_new == p_sys && wf_ok)
        << "mixed state: new year " << Name(p_new) << ", tqsystem " << Name(p_sys)
        << ", n6workflow " << Name(p_wf);
    for (const char* table : {"purbillvouch", "purbillvouchs"}) {
      auto it = before.at(kNewYear).triggers.find(table);
      int expected = it == before.at(kNewYear).triggers.end() ? 0 : it->second;
      auto now_it = now.at(kNewYear).triggers.find(table);
      int have = now_it == now.at(kNewYear).triggers.end() ? 0 : now_it->second;
      EXPECT_GT(expected, 0) << "the demo server has no trigger on " << table;
      EXPECT_EQ(have, expected) << "triggers on " << table << " after the kill";
    }
    if (point.must_be) {
      EXPECT_EQ(p_new, *point.must_be)
          << "this kill may leave only the " << Name(*point.must_be) << " state";
    }
    if (p_new == Phase::kBefore) ++seen_before;
    if (p_new == Phase::kAfter) ++seen_after;
    std::cout << "[ kill     ] " << point.name << ": " << (was_killed ? "killed" : "finished")
              << ", state " << Name(p_new) << (left.empty() ? "" : ", left:" + left) << "\n";
  }
  // The held locks and the commit's trace line make both states certain to
  // be seen on any machine, however fast or slow.
  EXPECT_GT(killed, 0) << "no kill landed inside a run";
  EXPECT_GT(seen_before, 0) << "no kill left the before state";
  EXPECT_GT(seen_after, 0) << "no kill left the after state";

  // The last killed server is still usable: a new run completes it.
  ProcResult again = RunProgram(RunArgs(work), scratch.Path());
  EXPECT_EQ(again.exit_code, 0) << again.Describe();
  const ServerState finished = InspectServer(work);
  for (const char* db : {kNewYear, kSystem, kWorkflow}) {
    EXPECT_EQ(finished.at(db).content, after.at(db).content)
        << db << " after a run that followed a kill";
  }
}

}  // namespace
}  // namespace tqfault
