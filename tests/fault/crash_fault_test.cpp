// Crash atomicity: a carry-forward killed with SIGKILL at any moment leaves
// the new-year, system and workflow databases all exactly as they were
// before the run or all exactly as a complete run leaves them, every
// database sound, the previous year untouched and the invoice triggers in
// place.
//
// Kill points come from a first, complete run of the same server: its trace
// gives the order and the duration of every operation. The run is then
// repeated on fresh copies and killed (a) when the trace reaches a given
// line, that is between two operations; (b) part-way through the longest
// statements and through the commit, timed from the line before them; and
// (c) at fixed fractions of the whole run's wall time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"

namespace tqfault {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::microseconds;

struct KillPoint {
  std::string name;
  std::size_t after_line = 0;  // wait for this many trace lines (0: from the start)
  double delay_ms = 0;         // then wait this long and kill
};

// Waits until the trace has `lines` lines (or the child ended), then for
// `delay_ms`, then kills. Returns true when the kill came before the child
// ended on its own.
bool KillAt(Child& child, const fs::path& trace, const KillPoint& point) {
  while (point.after_line > 0 && TraceLines(trace) < point.after_line) {
    if (!child.Running()) return false;
    std::this_thread::sleep_for(microseconds(100));
  }
  auto until = Clock::now() + duration<double, std::milli>(point.delay_ms);
  while (Clock::now() < until) {
    if (!child.Running()) return false;
    std::this_thread::sleep_for(microseconds(100));
  }
  if (!child.Running()) return false;
  child.Kill();
  return true;
}

std::vector<KillPoint> PlanKillPoints(const std::vector<TraceOp>& trace, double run_ms, bool full) {
  std::vector<KillPoint> points;
  const std::size_t n = trace.size();
  // (a) between operations, spread evenly over the trace.
  const int between = full ? 12 : 3;
  for (int k = 1; k <= between; ++k) {
    std::size_t line = std::max<std::size_t>(1, n * k / (between + 1));
    points.push_back({"after trace line " + std::to_string(line) + " (" + trace[line - 1].op + " " +
                          trace[line - 1].sql.substr(0, 40) + ")",
                      line, 0});
  }
  // (b) inside the commit, and inside the longest statements.
  auto commit =
      std::find_if(trace.begin(), trace.end(), [](const TraceOp& op) { return op.op == "commit"; });
  if (commit != trace.end()) {
    std::size_t before = static_cast<std::size_t>(commit - trace.begin());
    // The commit point (the super-journal's deletion) comes near the end of
    // the commit, after every file was written: the late fractions aim at
    // both sides of it.
    std::vector<double> fractions =
        full ? std::vector<double>{0.05, 0.2, 0.35, 0.5, 0.65, 0.8, 0.9, 0.95, 0.98, 1.0, 1.02}
             : std::vector<double>{0.3, 0.8, 0.98};
    for (double f : fractions) {
      points.push_back(
          {"inside the commit at " + std::to_string(int(f * 100)) + "%", before, commit->ms * f});
    }
    // Once the commit has returned, only the after state may be found.
    points.push_back({"right after the commit", before + 1, 0});
  }
  std::vector<std::size_t> by_time(n);
  for (std::size_t i = 0; i < n; ++i) by_time[i] = i;
  std::sort(by_time.begin(), by_time.end(),
            [&](std::size_t a, std::size_t b) { return trace[a].ms > trace[b].ms; });
  const std::size_t longest = full ? 4 : 1;
  for (std::size_t i = 0, taken = 0; i < n && taken < longest; ++i) {
    const TraceOp& op = trace[by_time[i]];
    if (op.op != "execute") continue;
    ++taken;
    for (double f : full ? std::vector<double>{0.25, 0.75} : std::vector<double>{0.5}) {
      points.push_back(
          {"inside '" + op.sql.substr(0, 50) + "' at " + std::to_string(int(f * 100)) + "%",
           by_time[i], op.ms * f});
    }
  }
  // (c) at fractions of the whole run, counted from the program's start.
  const int timed = full ? 10 : 2;
  for (int k = 1; k <= timed; ++k) {
    double at = run_ms * k / (timed + 1);
    points.push_back({"at " + std::to_string(int(at)) + " ms of the run", 0, at});
  }
  return points;
}

enum class Phase { kBefore, kAfter, kNeither };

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
  ASSERT_FALSE(trace.empty());

  std::vector<KillPoint> points = PlanKillPoints(trace, ref.wall_ms, full);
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
    const Program program;
    Child child(program.Argv(RunArgs(work, "001", "2026", work_trace)),
                {.env = ProgramEnv(scratch.Path())});
    bool was_killed = KillAt(child, work_trace, point);
    ProcResult r = child.Wait();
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
    if (point.name == "right after the commit" && was_killed) {
      EXPECT_EQ(p_new, Phase::kAfter) << "a committed run was undone";
    }
    if (p_new == Phase::kBefore) ++seen_before;
    if (p_new == Phase::kAfter) ++seen_after;
    std::cout << "[ kill     ] " << point.name << ": " << (was_killed ? "killed" : "finished")
              << ", state " << Name(p_new) << (left.empty() ? "" : ", left:" + left) << "\n";
  }
  EXPECT_GT(killed, 0) << "no kill landed inside a run";
  EXPECT_GT(seen_before, 0) << "no kill left the before state: the points are not spread";
  EXPECT_GT(seen_after, 0) << "no kill left the after state: the points are not spread";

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
