// Recovery after a crash: a carry-forward killed while its transaction is
// open leaves journals beside the databases. The next run (a dry run first,
// then a real one) must roll that transaction back before it reads
// anything, say so, forecast from the state before the killed run, and then
// complete exactly as one complete run does. A run killed just after its
// commit point has committed: the recovery keeps its data and says so.
//
// Kill points are found from observable state, never from wall time: the
// killed run's trace (the line of a given statement, written when the
// statement returns), and, inside the commit, the moment the run is about
// to delete the super-journal (the commit point of a transaction over
// several databases), when every database file already holds the new data,
// and just after it.
// A read transaction that the test holds on n6workflow keeps the killed run
// from committing (the commit waits for that reader before it writes
// anything), so every kill lands while the transaction is still open.
//
// These run on the embedded server in-process only: the journals and the
// program's one-line recovery notice are the embedded server's. A SQL Server
// (and the front end, whose process outlives the killed client) recovers a
// dropped client's transaction itself.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"

namespace tqfault {
namespace {

using tqtest::ReadLock;

// A rollback journal is hot (SQLite rolls it back) once its header carries
// the journal magic: SQLite writes it when it syncs the journal before the
// first change reaches the database file.
bool HotJournal(const fs::path& journal) {
  static constexpr std::array<unsigned char, 8> kMagic = {0xd9, 0xd5, 0x05, 0xf9,
                                                          0x20, 0xa1, 0x63, 0xd7};
  std::ifstream in(journal, std::ios::binary);
  std::array<unsigned char, 8> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return false;
  return head == kMagic;
}

bool HasSuperJournal(const fs::path& dir) {
  for (const auto& f : StrayFiles(dir))
    if (f.find("-mj") != std::string::npos) return true;
  return false;
}

// Stops the run `pid` (a child of this process, waiting in its commit for
// `reader`) at the super-journal's deletion, the commit point, and kills it
// there: just before the deletion, or (`after`) just after it. The run is
// traced from one system call to the next once `reader` lets its commit go
// on; the deletion is the first unlink while a super-journal exists.
// Returns false (with the reason) when this system does not allow tracing.
bool KillAtCommitPoint(pid_t pid, const fs::path& dir, ReadLock& reader, bool after,
                       std::string* why) {
  if (ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD) != 0) {
    *why = std::string("ptrace is not permitted here: ") + std::strerror(errno);
    return false;
  }
  int status = 0;
  ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
  waitpid(pid, &status, __WALL);
  reader.Release();
  int deliver = 0;
  bool deleting = false;  // stopped at the entry of the deletion
  while (true) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
    deliver = 0;
    if (waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status)) {
      ADD_FAILURE() << "the run ended inside its commit without being killed";
      return true;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      if ((status >> 16) == 0) deliver = WSTOPSIG(status);  // a signal, not a trace stop
      continue;
    }
    __ptrace_syscall_info info{};
    ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
    if (deleting && info.op == PTRACE_SYSCALL_INFO_EXIT) {
      EXPECT_FALSE(HasSuperJournal(dir)) << "the unlink did not delete the super-journal";
      kill(pid, SIGKILL);
      return true;
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY &&
        (info.entry.nr == SYS_unlink || info.entry.nr == SYS_unlinkat) && HasSuperJournal(dir)) {
      if (!after) {
        kill(pid, SIGKILL);
        return true;
      }
      deleting = true;
    }
  }
}

// The line of the program's output that starts with `prefix`, or empty.
std::string LineStarting(const std::string& text, const std::string& prefix) {
  std::size_t at = text.find(prefix);
  if (at == std::string::npos) return {};
  return text.substr(at, text.find('\n', at) - at);
}

struct KillPoint {
  std::string name;
  // Kill once the trace holds the `nth` (from 1) execute line whose
  // statement starts with `statement`; 0: at the commit point.
  std::string statement;
  int nth = 0;
  bool hot = true;  // the kill must leave a hot journal of the new year
  // At the commit point: killed just after it, so the run has committed
  // and the recovery keeps it.
  bool committed = false;
};

// The line number (from 1) in `trace` of the nth execute of `statement`.
std::size_t LineOf(const std::vector<TraceOp>& trace, const std::string& statement, int nth) {
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].op == "execute" && trace[i].sql.rfind(statement, 0) == 0 && --nth == 0)
      return i + 1;
  }
  return 0;
}

TEST(CrashRecovery, NextRunRollsBackAnInterruptedRunAndCompletesIt) {
  ScratchDir scratch;
  // A new year that was carried once already, so that its purge and copies
  // write more than SQLite's page cache holds: changed pages then reach the
  // database file before the commit, and the journal becomes hot.
  const fs::path pristine = scratch.Path() / "pristine";
  ASSERT_NO_FATAL_FAILURE(MakeDemo(pristine, FullRun() ? 200000 : 60000, scratch.Path()));
  ProcResult first = RunProgram(RunArgs(pristine), scratch.Path());
  ASSERT_EQ(first.exit_code, 0) << first.Describe();
  // A document changed in the new year and a registry row gone since, so
  // that the state before a run differs from the state after it.
  NativeExec(pristine / "ACCT001_2026.db",
             "update HY_MOMain set cMemo = 'changed in the new year' where MOID = 2");
  NativeExec(pristine / "tqsystem.db", "delete from UA_ACCOUNT_SUB where iYear = 2026");
  const ServerState before = InspectServer(pristine);

  std::vector<std::string> dry_args = RunArgs(pristine);
  dry_args.push_back("--dry-run");
  ProcResult dry = RunProgram(dry_args, scratch.Path());
  ASSERT_EQ(dry.exit_code, 0) << dry.Describe();
  const std::string forecast = LineStarting(dry.out, "Before the carry-forward:");
  ASSERT_FALSE(forecast.empty()) << dry.Describe();

  CompleteRun complete;
  ASSERT_NO_FATAL_FAILURE(RunToCompletion(pristine, scratch.Path(), &complete));
  const ServerState& after = complete.after;
  const std::vector<TraceOp>& trace = complete.trace;
  for (const char* db : {kNewYear, kSystem}) {
    ASSERT_NE(before.at(db).content, after.at(db).content) << db;
  }
  std::vector<std::string> dry_after = RunArgs(scratch.Path() / "reference");
  dry_after.push_back("--dry-run");
  ProcResult dry_complete = RunProgram(dry_after, scratch.Path());
  ASSERT_EQ(dry_complete.exit_code, 0) << dry_complete.Describe();
  const std::string forecast_after = LineStarting(dry_complete.out, "Before the carry-forward:");

  const auto commit = std::find_if(trace.begin(), trace.end(),
                                   [](const TraceOp& op) { return op.op == "commit"; });
  ASSERT_NE(commit, trace.end()) << "the reference run did not commit";
  const std::size_t commit_line = static_cast<std::size_t>(commit - trace.begin()) + 1;
  const std::vector<KillPoint> points = {
      {"early in the purge", "delete from", 3, false},
      {"in the middle of the copies", "insert into", 8, true},
      {"inside the commit, before its commit point", "", 0, true},
      {"inside the commit, after its commit point", "", 0, true, true},
  };
  const fs::path work = scratch.Path() / "work";
  const fs::path work_trace = scratch.Path() / "work.jsonl";
  for (const KillPoint& point : points) {
    SCOPED_TRACE("kill point: " + point.name);
    const std::size_t line = point.nth ? LineOf(trace, point.statement, point.nth) : 0;
    if (point.nth) {
      ASSERT_GT(line, 0u) << "the reference run has no such statement";
    }
    fs::remove_all(work);
    fs::remove(work_trace);
    CopyServer(pristine, work);
    {
      ReadLock reader(work / "n6workflow.db");
      const Program program;
      Child child(program.Argv(RunArgs(work, "001", "2026", work_trace)),
                  program.Options({.env = ProgramEnv(scratch.Path())}));
      // The reader keeps the commit from completing, so the child cannot
      // end on its own before the kill. The commit waits for the reader
      // once the trace shows the statement before it.
      const std::size_t wait_for = line ? line : commit_line - 1;
      while (child.Running() && TraceLines(work_trace) < wait_for) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ASSERT_TRUE(child.Running()) << "the run ended before the kill point: "
                                   << child.Wait().Describe();
      if (line) {
        child.Kill();
      } else {
        std::string why;
        if (!KillAtCommitPoint(child.Pid(), work, reader, point.committed, &why)) {
          std::cout << "[ skipped  ] " << point.name << ": " << why << "\n";
          continue;
        }
      }
      child.Wait(std::chrono::seconds(60));
    }
    const fs::path journal = work / "ACCT001_2026.db-journal";
    ASSERT_TRUE(fs::exists(journal)) << "the kill left no journal of the new year";
    if (point.hot) {
      ASSERT_TRUE(HotJournal(journal)) << "the kill left no hot journal";
    }
    // Every database whose hot journal the kill left; inside the commit,
    // before its commit point, all three that the run writes have one.
    std::vector<std::string> hot;
    for (const char* db : {"ACCT001_2026", "tqsystem", "n6workflow"}) {
      if (HotJournal(work / (std::string(db) + ".db-journal"))) hot.push_back(db);
    }
    if (!point.nth && !point.committed) {
      EXPECT_EQ(hot.size(), 3u) << "the kill left hot journals of only some databases";
    }

    // The dry run recovers first and forecasts from the recovered state.
    std::vector<std::string> work_dry = RunArgs(work);
    work_dry.push_back("--dry-run");
    ProcResult d = RunProgram(work_dry, scratch.Path());
    EXPECT_EQ(d.exit_code, 0) << d.Describe();
    EXPECT_EQ(LineStarting(d.out, "Before the carry-forward:"),
              point.committed ? forecast_after : forecast)
        << d.Describe();
    if (point.hot) {
      const std::string notice =
          LineStarting(d.out, point.committed ? "An interrupted earlier run had already committed"
                                              : "An interrupted earlier run was rolled back");
      EXPECT_FALSE(notice.empty()) << d.Describe();
      // The notice names every database it recovered.
      for (const std::string& db : hot) EXPECT_NE(notice.find(db), std::string::npos) << notice;
    }
    const ServerState recovered = InspectServer(work);
    for (const char* db : {kNewYear, kSystem, kWorkflow}) {
      EXPECT_EQ(recovered.at(db).integrity, "ok") << db << " after the recovery";
      EXPECT_EQ(recovered.at(db), (point.committed ? after : before).at(db))
          << db << " after the recovery";
    }

    ProcResult again = RunProgram(RunArgs(work), scratch.Path());
    EXPECT_EQ(again.exit_code, 0) << again.Describe();
    EXPECT_TRUE(StrayFiles(work).empty()) << "files left: " << StrayFiles(work).front();
    const ServerState now = InspectServer(work);
    for (const auto& [name, state] : now) {
      EXPECT_EQ(state.integrity, "ok") << "database " << name;
      ASSERT_TRUE(after.count(name)) << name;
      EXPECT_EQ(state, after.at(name)) << "database " << name << " differs from one complete run";
    }
  }
}

}  // namespace
}  // namespace tqfault
