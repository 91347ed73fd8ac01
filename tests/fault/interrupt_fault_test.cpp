// Interrupting a carry-forward: SIGINT and SIGTERM at each moment of a run
// of the real program, and a standard error whose reader goes away.
//
// The moment comes from the run's own trace (a line appears once its
// operation has ended, so the next one is under way) or from the files
// SQLite writes (a super-journal exists only inside a commit of several
// databases), never from the clock. The server is large enough that the
// phase named still has far to go when the signal lands. After each run:
// every database passes integrity_check, the data are all before or all
// after the run, no journal is left behind by a run that ended itself, and
// the exit status, the JSON result and the line printed say what the
// databases hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "front_end_process.h"

namespace tqfault {
namespace {

using std::chrono::microseconds;

constexpr char kStoppedLine[] =
    "Interrupted: the carry-forward was stopped and rolled back; nothing was changed.";
constexpr char kNotBegunLine[] = "Interrupted: the carry-forward did not begin; nothing was changed.";
constexpr char kCommittedLine[] = "The carry-forward was committed.";
constexpr char kStopping[] = "interrupted: stopping the run";
constexpr char kAgain[] = "interrupted again: stopped at once";

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How often `text` occurs in the complete lines of `file` so far.
int Occurrences(const fs::path& file, const std::string& text) {
  std::string s = Slurp(file);
  s.resize(s.rfind('\n') == std::string::npos ? 0 : s.rfind('\n'));
  int n = 0;
  for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
  return n;
}

// Polls until `ready` holds; false when the child ended first.
template <class F>
bool WaitFor(Child& child, F&& ready) {
  while (!ready()) {
    if (!child.Running()) return false;
    std::this_thread::sleep_for(microseconds(200));
  }
  return true;
}

// A read transaction on one database file: its shared lock keeps another
// process's commit of that file waiting until Release.
using SharedLock = tqtest::ReadLock;

enum class Phase { kBefore, kAfter, kNeither };

Phase PhaseOf(const ServerState& now, const ServerState& before, const ServerState& after,
              const char* db) {
  if (now.at(db).content == before.at(db).content) return Phase::kBefore;
  if (now.at(db).content == after.at(db).content) return Phase::kAfter;
  return Phase::kNeither;
}

// A server to run on, with the states before and after a complete run.
struct Base {
  fs::path dir;
  ServerState before;
  ServerState after;
};

class InterruptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    const std::int64_t rows = FullRun() ? 2000000 : 300000;
    const fs::path s = scratch_->Path();
    // The demo server: its new year holds a few documents of its own, so a
    // run replaces them and the purge is short.
    fresh_ = new Base;
    fresh_->dir = s / "fresh";
    MakeDemo(fresh_->dir, rows, s);
    fresh_->before = InspectServer(fresh_->dir);
    fresh_->after = AfterRun(fresh_->dir, s / "fresh-after");
    // The same server carried once, then changed in the new year: the next
    // run purges every carried row before it copies them again.
    carried_ = new Base;
    carried_->dir = s / "carried";
    CopyServer(fresh_->dir, carried_->dir);
    ProcResult r = RunProgram(RunArgs(carried_->dir), s);
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    NativeExec(carried_->dir / "ACCT001_2026.db",
               "update HY_MOMain set cMemo = 'entered in the new year' where rowid % 7 = 0;");
    carried_->before = InspectServer(carried_->dir);
    carried_->after = AfterRun(carried_->dir, s / "carried-after");
  }
  static void TearDownTestSuite() {
    delete fresh_;
    delete carried_;
    delete scratch_;
  }

  static ServerState AfterRun(const fs::path& from, const fs::path& work) {
    CopyServer(from, work);
    ProcResult r = RunProgram(RunArgs(work), scratch_->Path());
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    return InspectServer(work);
  }

  void SetUp() override {
    ASSERT_NE(fresh_->before.at(kNewYear).content, fresh_->after.at(kNewYear).content);
    ASSERT_NE(carried_->before.at(kNewYear).content, carried_->after.at(kNewYear).content);
  }

  // A fresh copy of `base` to run on, and its trace's path.
  fs::path Work(const Base& base) {
    const fs::path work = scratch_->Path() / ("work" + std::to_string(++runs_));
    CopyServer(base.dir, work);
    return work;
  }
  fs::path TraceOf(const fs::path& work) { return work.string() + ".jsonl"; }

  // A traced, unattended run on `work` with --json and `extra`, started.
  std::unique_ptr<Child> Start(const fs::path& work, const std::vector<std::string>& extra = {},
                               ChildOptions options = {}) {
    std::vector<std::string> args = RunArgs(work, "001", "2026", TraceOf(work));
    args.push_back("--json");
    args.insert(args.end(), extra.begin(), extra.end());
    options.env = ProgramEnv(scratch_->Path());
    const Program program;
    return std::make_unique<Child>(program.Argv(args), program.Options(options));
  }

  // What the run left, judged before anything else opens the files (which
  // would roll a hot journal back).
  struct Left {
    std::vector<std::string> stray;
    ServerState state;
  };
  static Left Inspect(const fs::path& work) {
    Left left;
    left.stray = StrayFiles(work);
    left.state = InspectServer(work);
    return left;
  }

  // The checks every run that ended by itself must pass; returns the
  // phase of its data.
  static Phase ExpectTruthful(const ProcResult& r, const Left& left, const Base& base) {
    EXPECT_EQ(r.signal, 0) << "the program must end by itself: " << r.Describe();
    EXPECT_TRUE(left.stray.empty()) << "left behind: " << ::testing::PrintToString(left.stray);
    for (const auto& [name, state] : left.state) {
      EXPECT_EQ(state.integrity, "ok") << "database " << name;
    }
    EXPECT_EQ(left.state.at(kPrevYear).content, base.before.at(kPrevYear).content);
    const Phase p_new = PhaseOf(left.state, base.before, base.after, kNewYear);
    const Phase p_sys = PhaseOf(left.state, base.before, base.after, kSystem);
    EXPECT_NE(p_new, Phase::kNeither) << "the new year is neither before nor after the run";
    if (base.before.at(kSystem).content != base.after.at(kSystem).content) {
      EXPECT_EQ(p_new, p_sys) << "the new year and tqsystem are in different states";
    }
    nlohmann::json result;
    try {
      result = nlohmann::json::parse(r.out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "no JSON result: " << e.what() << "\n" << r.Describe();
      return p_new;
    }
    if (r.exit_code == 130) {
      EXPECT_EQ(p_new, Phase::kBefore) << "a run reported as rolled back changed the data";
      EXPECT_EQ(result["interrupted"], true);
      EXPECT_EQ(result["committed"], false);
      EXPECT_EQ(result["error"], kStoppedLine);
      EXPECT_NE(r.err.find(kStoppedLine), std::string::npos) << r.Describe();
      EXPECT_EQ(r.err.find(kCommittedLine), std::string::npos) << r.Describe();
    } else if (r.exit_code == 0) {
      EXPECT_EQ(p_new, Phase::kAfter) << "a run reported as committed left the data before it";
      EXPECT_EQ(result["committed"], true);
      EXPECT_NE(r.err.find(kCommittedLine), std::string::npos) << r.Describe();
      EXPECT_EQ(r.err.find(kStoppedLine), std::string::npos) << r.Describe();
    } else {
      ADD_FAILURE() << "unexpected exit status: " << r.Describe();
    }
    EXPECT_EQ(result["exit_code"], r.exit_code);
    return p_new;
  }

  static nlohmann::json Result(const ProcResult& r) {
    try {
      return nlohmann::json::parse(r.out);
    } catch (const std::exception&) {
      return nlohmann::json::object();
    }
  }

  static ScratchDir* scratch_;
  static Base* fresh_;
  static Base* carried_;
  static int runs_;
};

ScratchDir* InterruptTest::scratch_ = nullptr;
Base* InterruptTest::fresh_ = nullptr;
Base* InterruptTest::carried_ = nullptr;
int InterruptTest::runs_ = 0;

// Signals sent once a given trace line has appeared: the operation after it
// is under way (or about to begin) when the signal lands.
struct TraceCase {
  const char* name;
  int signal;
  bool carried;         // run on the carried server (a long purge)
  const char* after;    // text of the trace line to wait for
  int occurrence;       // the how-many-th line holding it
  const char* stopped;  // the failing step's prefix; nullptr: commit (either outcome)
};

TEST_F(InterruptTest, SignalInsideTheTransactionRollsBackOrCommitsAndSaysWhich) {
  const TraceCase cases[] = {
      {"SIGINT during the copies", SIGINT, false, "select top 1 * from hyoperationprice", 1,
       "co"},
      {"SIGTERM during the copies", SIGTERM, false, "select top 1 * from HY_MODetails", 1, "co"},
      {"SIGINT during the purge", SIGINT, true, "delete from HY_LISTREPORT where 1=1", 1,
       "purge"},
      {"SIGTERM during the purge", SIGTERM, true, "delete from purbillvouchs where", 1, "purge"},
      {"SIGINT at the commit", SIGINT, false, "delete from n6workflow.dbo.UpdateAccountInfo", 2,
       nullptr},
      {"SIGTERM at the commit", SIGTERM, false, "delete from n6workflow.dbo.UpdateAccountInfo", 2,
       nullptr},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Base& base = c.carried ? *carried_ : *fresh_;
    const fs::path work = Work(base);
    auto started = Start(work);
    Child& child = *started;
    ASSERT_TRUE(WaitFor(child, [&] { return Occurrences(TraceOf(work), c.after) >= c.occurrence; }))
        << "the run ended before the trace showed '" << c.after << "'";
    ASSERT_EQ(::kill(child.Pid(), c.signal), 0);
    const ProcResult r = child.Wait();
    const Left left = Inspect(work);
    const Phase phase = ExpectTruthful(r, left, base);
    const nlohmann::json result = Result(r);
    if (c.stopped != nullptr) {
      EXPECT_EQ(r.exit_code, 130) << r.Describe();
      EXPECT_EQ(phase, Phase::kBefore);
      ASSERT_TRUE(result.contains("failure") && result["failure"].is_object()) << r.Describe();
      const std::string step = result["failure"]["step"].get<std::string>();
      // The signal is sent when the trace shows the step begun; on a loaded
      // machine the statement may end before the stop reaches it, and a
      // later statement of the transaction is the one stopped. What must
      // hold is that the stop lands inside the transaction, before its
      // commit, and is reported as the rollback it was.
      if (step.rfind(c.stopped, 0) != 0) {
        std::printf("note: %s: stopped at a later step, %s\n", c.name, step.c_str());
        EXPECT_EQ(step.rfind("commit", 0), std::string::npos) << "stopped at " << step;
      }
      EXPECT_EQ(result["failure"]["message"], "The run was interrupted by the user.");
    } else if (r.exit_code == 0) {
      // The commit had begun: it was completed and is reported.
      EXPECT_EQ(result["interrupted"], true) << r.Describe();
    }
  }
}

// A run whose commit waits for `reader` of n6workflow, interrupted once
// inside that commit (it holds the pending lock that only a commit takes);
// returns when the program has said that it has the interrupt.
void InterruptInsideTheCommit(const std::unique_ptr<Child>& child, const SharedLock& reader) {
  ASSERT_TRUE(WaitFor(*child, [&] { return reader.CommitWaits(); }));
  ASSERT_EQ(::kill(child->Pid(), SIGINT), 0);
  ASSERT_TRUE(
      WaitFor(*child, [&] { return child->ErrSoFar().find(kStopping) != std::string::npos; }));
}

// Through the TDS front end (ODBC, FreeTDS, the loopback): the program's
// cancel reaches the server as an attention, the statement stops there and
// the server rolls the transaction back; the program says so.
TEST_F(InterruptTest, SignalDuringTheCopiesThroughTdsRollsBackOnTheServer) {
  const fs::path work = Work(*fresh_);
  tqtest::FrontEnd front(work);
  std::vector<std::string> args = RunArgs(work, "001", "2026", TraceOf(work));
  args[1] = "--connection";
  args[2] = "Provider=SQLOLEDB;Data Source=127.0.0.1," + std::to_string(front.port()) +
            ";Initial Catalog=ACCT001_2026;User ID=sa";
  args.push_back("--json");
  ChildOptions options;
  options.env = ProgramEnv(scratch_->Path());
  options.env.push_back(std::string("CARRYFORWARD_PASSWORD=") + tqtest::kFrontEndPassword);
  const Program program;
  Child child(program.Argv(args), program.Options(options));
  ASSERT_TRUE(WaitFor(child, [&] {
    return Occurrences(TraceOf(work), "select top 1 * from hyoperationprice") >= 1;
  })) << "the run ended before its copies";
  ASSERT_EQ(::kill(child.Pid(), SIGINT), 0);
  const ProcResult r = child.Wait();
  EXPECT_EQ(r.exit_code, 130) << r.Describe();
  const nlohmann::json result = Result(r);
  EXPECT_EQ(result["interrupted"], true) << r.Describe();
  EXPECT_EQ(front.Stop(), 0);  // the server closes its files
  const Left left = Inspect(work);
  EXPECT_EQ(ExpectTruthful(r, left, *fresh_), Phase::kBefore);
}

// A run whose transaction cannot begin (another connection holds the new
// year's write lock from before the run) is stopped by the signal while it
// waits, on the embedded server and through the TDS front end, and says
// so; its lock wait is long (an hour), so a run that ends while the lock is
// still held can only have been stopped by the signal.
TEST_F(InterruptTest, SignalWhileTheBeginWaitsForALockStopsTheRun) {
  for (const bool tds : {false, true}) {
    SCOPED_TRACE(tds ? "through the front end" : "embedded");
    const fs::path work = Work(*fresh_);
    std::unique_ptr<tqtest::FrontEnd> front;
    if (tds) front = std::make_unique<tqtest::FrontEnd>(work);
    std::vector<std::string> args = RunArgs(work, "001", "2026", TraceOf(work));
    if (tds) {
      args[1] = "--connection";
      args[2] = "Provider=SQLOLEDB;Data Source=127.0.0.1," + std::to_string(front->port()) +
                ";Initial Catalog=ACCT001_2026;User ID=sa";
    }
    args.insert(args.end(), {"--json", "--lock-timeout", "3600"});
    ChildOptions options;
    options.env = ProgramEnv(scratch_->Path());
    options.env.push_back(std::string("CARRYFORWARD_PASSWORD=") + tqtest::kFrontEndPassword);
    const Program program;
    std::optional<ProcResult> r;
    {
      tqtest::WriteLock lock(work / "ACCT001_2026.db");
      Child child(program.Argv(args), program.Options(options));
      // The last statement before the transaction's begin has ended.
      ASSERT_TRUE(WaitFor(child, [&] {
        return Occurrences(TraceOf(work), "SET CONCAT_NULL_YIELDS_NULL") >= 2;
      })) << "the run ended before its transaction";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_TRUE(child.Running()) << child.Wait().Describe();
      ASSERT_EQ(::kill(child.Pid(), SIGINT), 0);
      // Still holding the lock: a run that waited it out is killed here.
      r = child.Wait(std::chrono::seconds(120));
    }
    EXPECT_EQ(r->exit_code, 130) << r->Describe();
    const nlohmann::json failure = Result(*r).value("failure", nlohmann::json::object());
    EXPECT_EQ(failure.value("message", ""), "The run was interrupted by the user.")
        << r->Describe();
    if (front) {
      EXPECT_EQ(front->Stop(), 0);  // the server closes its files
    }
    const Left left = Inspect(work);
    EXPECT_EQ(ExpectTruthful(*r, left, *fresh_), Phase::kBefore);
  }
}

TEST_F(InterruptTest, CommitThatHasBegunCompletesAndIsReportedCommitted) {
  const fs::path work = Work(*fresh_);
  SharedLock reader(work / "n6workflow.db");
  auto child = Start(work, {"--lock-timeout", "3600"});
  ASSERT_NO_FATAL_FAILURE(InterruptInsideTheCommit(child, reader));
  reader.Release();
  const ProcResult r = child->Wait();
  const Left left = Inspect(work);
  EXPECT_EQ(ExpectTruthful(r, left, *fresh_), Phase::kAfter);
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(Result(r)["interrupted"], true);
  EXPECT_NE(r.err.find("the commit was completed"), std::string::npos) << r.Describe();
}

TEST_F(InterruptTest, SecondSignalEndsAtOnceAndTheJournalsUndoTheRun) {
  const fs::path work = Work(*fresh_);
  SharedLock reader(work / "n6workflow.db");
  auto child = Start(work, {"--lock-timeout", "3600"});
  ASSERT_NO_FATAL_FAILURE(InterruptInsideTheCommit(child, reader));
  // A different signal: two of one kind may arrive as one.
  ASSERT_EQ(::kill(child->Pid(), SIGTERM), 0);
  const ProcResult r = child->Wait();
  EXPECT_EQ(r.exit_code, 130) << r.Describe();
  EXPECT_NE(r.err.find(kAgain), std::string::npos) << r.Describe();
  EXPECT_FALSE(StrayFiles(work).empty()) << "the commit cannot have ended while the reader held on";
  reader.Release();
  // Opening the files rolls the unfinished commit back.
  const ServerState now = InspectServer(work);
  for (const auto& [name, state] : now) EXPECT_EQ(state.integrity, "ok") << name;
  EXPECT_EQ(PhaseOf(now, fresh_->before, fresh_->after, kNewYear), Phase::kBefore);
  EXPECT_EQ(PhaseOf(now, fresh_->before, fresh_->after, kSystem), Phase::kBefore);
}

// The confirmation question is asked on a terminal before anything runs.
TEST_F(InterruptTest, SignalAtTheQuestionEndsAtOnceWithNothingChanged) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path work = Work(*fresh_);
    std::vector<std::string> args{tqtest::ProgramPath().string(), "run", "--server", work.string(),
                                  "--account",     "001",     "--year",       "2026",
                                  "--no-reconcile", "--trace", TraceOf(work).string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = ProgramEnv(scratch_->Path());
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (auto& e : env) putenv(e.data());
      execv(argv[0], argv.data());
      _exit(127);
    }
    std::string out;
    bool signalled = false;
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 600000) <= 0) break;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO: the program closed the terminal
      out.append(buf, static_cast<std::size_t>(n));
      if (!signalled && out.find("Continue? [y/N]") != std::string::npos) {
        ASSERT_EQ(::kill(pid, sig), 0);
        signalled = true;
      }
    }
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(signalled) << "the question was not asked:\n" << out;
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 130) << out;
    EXPECT_NE(out.find(kNotBegunLine), std::string::npos) << out;
    EXPECT_EQ(Occurrences(TraceOf(work), "\"op\""), 0) << "a database operation ran";
    const Left left = Inspect(work);
    EXPECT_TRUE(left.stray.empty()) << ::testing::PrintToString(left.stray);
    EXPECT_EQ(left.state, fresh_->before);
  }
}

TEST_F(InterruptTest, ClosedStandardErrorDoesNotStopTheRun) {
  const fs::path work = Work(*fresh_);
  auto started = Start(work, {}, {.stderr_pipe = true});
  Child& child = *started;
  std::string err;
  ASSERT_TRUE(WaitFor(child, [&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(child.StderrPipe(), buf, sizeof buf)) > 0)
      err.append(buf, static_cast<std::size_t>(n));
    return Occurrences(TraceOf(work), "select top 1 * from hyoperationprice") > 0;
  }));
  child.CloseStderrPipe();
  const ProcResult r = child.Wait();
  EXPECT_EQ(r.signal, 0) << r.Describe();
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  const Left left = Inspect(work);
  EXPECT_TRUE(left.stray.empty()) << ::testing::PrintToString(left.stray);
  for (const auto& [name, state] : left.state) EXPECT_EQ(state.integrity, "ok") << name;
  EXPECT_EQ(PhaseOf(left.state, fresh_->before, fresh_->after, kNewYear), Phase::kAfter);
  const nlohmann::json result = Result(r);
  EXPECT_EQ(result["committed"], true) << r.Describe();
  EXPECT_EQ(result["interrupted"], false);
  EXPECT_EQ(result["exit_code"], 0);
}

}  // namespace
}  // namespace tqfault
