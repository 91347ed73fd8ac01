// End-to-end tests of a batch of accounts (`run --all-accounts`,
// `--accounts`): the real program on a sample server of several accounts,
// on the embedded server and through the real tqsqlserver front end, with
// the server's files read and changed directly to make one account fail,
// differ or wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli_support.h"
#include "front_end_process.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tqtest::Engine;

// A copy into HY_MODetails that the new year refuses: the run of that
// account fails in the middle of its copies.
constexpr char kFailCopy[] =
    "create trigger refuse_copy before insert on HY_MODetails "
    "begin select raise(abort, 'refused by the test'); end;";
// A copy into HY_MOMain that the new year changes as it arrives: the run
// commits, and its reconciliation finds the table different.
constexpr char kChangeCopy[] =
    "create trigger change_copy after insert on HY_MOMain "
    "begin update HY_MOMain set cMemo = 'changed' where rowid = new.rowid; end;";

class Batch : public ::testing::Test {
 protected:
  fs::path Server() const { return tmp_.Path() / "server"; }
  fs::path Db(const std::string& name) const { return Server() / (name + ".db"); }

  std::vector<std::string> Env() const {
    std::vector<std::string> env = tqtest::ProgramEnv(tmp_.Path());
    env.push_back(std::string("CARRYFORWARD_PASSWORD=") + tqtest::kFrontEndPassword);
    return env;
  }
  // Where the front end writes its log (its standard error).
  fs::path FrontEndLog() const { return tmp_.Path() / "tqsqlserver.log"; }
  Outcome Cf(const std::vector<std::string>& args, const std::string& input = {}) const {
    return RunProgram(args, Env(), input);
  }
  // A sample server of accounts 001..00n (the last one not started for HY).
  void MakeDemo(int accounts) const {
    Outcome o = Cf({"demo", Server().string(), "--accounts", std::to_string(accounts), "--rows",
                    "40"});
    ASSERT_EQ(o.exit_code, 0) << o.Describe();
  }
  // `run` of a batch into 2026 on `engine`, unattended.
  std::vector<std::string> Run(Engine engine, const std::vector<std::string>& rest) {
    std::vector<std::string> args{"run"};
    if (engine == Engine::kEmbedded) {
      args.insert(args.end(), {"--server", Server().string()});
    } else {
      if (!front_)
        front_ = std::make_unique<tqtest::FrontEnd>(Server(), std::vector<std::string>{},
                                                    tqtest::kFrontEndPassword, FrontEndLog());
      args.insert(args.end(),
                  {"--connection", tqtest::FrontEndConnection(front_->port(), "tqsystem")});
    }
    args.insert(args.end(), {"--year", "2026", "--yes", "--json"});
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }

  // The JSON lines of a batch: one object per account, then the summary.
  static std::vector<json> Lines(const Outcome& o) { return JsonLines(o); }
  static json Summary(const Outcome& o) {
    const std::vector<json> lines = Lines(o);
    if (lines.empty() || lines.back().value("kind", "") != "summary") {
      ADD_FAILURE() << "no summary line\n" << o.Describe();
      return json::object();
    }
    return lines.back();
  }
  // Each account's outcome, from the summary.
  static std::map<std::string, std::string> Outcomes(const Outcome& o) {
    std::map<std::string, std::string> out;
    const json summary = Summary(o);
    for (const json& a : summary["accounts"]) out[a["account"]] = a["outcome"];
    return out;
  }

  // The same batch run again on a sample server of 4 accounts whose first
  // was committed and whose others were not: it carries only those.
  Outcome CarryTheRest(Engine engine) {
    Outcome again = Cf(Run(engine, {"--all-accounts"}));
    EXPECT_EQ(again.exit_code, 0) << again.Describe();
    EXPECT_EQ(Outcomes(again), (std::map<std::string, std::string>{{"001", "already carried"},
                                                                   {"002", "committed"},
                                                                   {"003", "committed"},
                                                                   {"004", "not started"},
                                                                   {"900", "no databases"}}))
        << again.Describe();
    return again;
  }

  // Waits until the batch `child` commits an account past `reader` (its
  // commit then waits for the reader to go); fails when it does not.
  static void WaitForTheCommit(tqtest::Child& child, const tqtest::ReadLock& reader) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reader.CommitWaits() && child.Running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(reader.CommitWaits()) << child.Wait().Describe();
  }

  // The words of an account's row in the text summary, up to its time
  // (empty when there is no summary or no such row).
  static std::vector<std::string> SummaryRow(const std::string& report, const std::string& id) {
    const std::size_t summary = report.find("\nSummary:\n");
    if (summary == std::string::npos) return {};
    const std::size_t at = report.find("\n  " + id + " ", summary);
    if (at == std::string::npos) return {};
    std::istringstream line(report.substr(at + 1, report.find('\n', at + 1) - at - 1));
    std::vector<std::string> words;
    for (std::string w; line >> w;) words.push_back(w);
    if (words.size() >= 2 && words[words.size() - 1] == "s") words.resize(words.size() - 2);
    return words;
  }

  TempDir tmp_;
  std::unique_ptr<tqtest::FrontEnd> front_;
};

class BatchOnEachEngine : public Batch, public ::testing::WithParamInterface<Engine> {};
INSTANTIATE_TEST_SUITE_P(Engines, BatchOnEachEngine,
                         ::testing::Values(Engine::kEmbedded, Engine::kTds),
                         [](const ::testing::TestParamInfo<Engine>& i) {
                           return tqtest::EngineName(i.param);
                         });

using Map = std::map<std::string, std::string>;

// One account whose run fails is rolled back alone: the accounts before and
// after it are committed and reconciled, the one not started for HY and
// the registry's account without databases are passed over. Run again
// once the fault is gone, the same command carries only that account.
TEST_P(BatchOnEachEngine, OneFailingAccountIsRolledBackAlone) {
  MakeDemo(4);
  Native(Db("ACCT002_2026"), kFailCopy);
  const auto before = DumpDatabase(Db("ACCT002_2026"));

  const Outcome first = Cf(Run(GetParam(), {"--all-accounts"}));
  EXPECT_EQ(first.exit_code, 1) << first.Describe();
  EXPECT_EQ(Outcomes(first), (Map{{"001", "committed"},
                                  {"002", "failed"},
                                  {"003", "committed"},
                                  {"004", "not started"},
                                  {"900", "no databases"}}))
      << first.Describe();
  EXPECT_EQ(DumpDatabase(Db("ACCT002_2026")), before);
  // One object per account, then the summary; a run's object is the single
  // run's result.
  const std::vector<json> lines = Lines(first);
  ASSERT_EQ(lines.size(), 6u) << first.out;
  EXPECT_EQ(lines[0]["kind"], "account");
  EXPECT_EQ(lines[0]["committed"], true);
  EXPECT_EQ(lines[0]["reconciled"], true);
  EXPECT_EQ(lines[1]["committed"], false);
  EXPECT_EQ(lines[1]["failure"]["table"], "HY_MODetails") << lines[1].dump(2);
  EXPECT_EQ(lines[3]["skipped"], true);
  // Each account's run starts afresh: its message log holds its own
  // messages only, not those of the accounts before it.
  EXPECT_EQ(lines[2]["message_log"], lines[0]["message_log"]);
  EXPECT_EQ(lines[1]["message_log"].get<std::string>().find(
                lines[0]["message_log"].get<std::string>()),
            std::string::npos);
  // The summary counts what each run carried: the accounts differ in size.
  const json summary = Summary(first);
  EXPECT_EQ(summary["exit_code"], 1);
  EXPECT_EQ(summary["accounts"][0]["tables"], 14);
  EXPECT_EQ(summary["accounts"][2]["tables"], 14);
  EXPECT_NE(summary["accounts"][0]["rows"], summary["accounts"][2]["rows"]);
  EXPECT_EQ(summary["accounts"][1]["exit_code"], 1);
  // What a committed account carried is what its run copied; the failed
  // one copied some tables before it failed, was rolled back, and carried
  // nothing. An account that did not run carried neither.
  for (std::size_t i = 0; i < 3; ++i) {
    std::int64_t copied = 0;
    for (const auto& [table, copy] : lines[i]["copied"].items())
      copied += copy["rows"].get<std::int64_t>();
    EXPECT_GT(copied, 0) << i;
    EXPECT_EQ(summary["accounts"][i]["rows"], lines[i]["committed"] == true ? copied : 0) << i;
  }
  EXPECT_EQ(summary["accounts"][1]["tables"], 0);
  EXPECT_TRUE(summary["accounts"][3]["rows"].is_null());
  EXPECT_EQ(SummaryRow(first.err, "002"),
            (std::vector<std::string>{"002", "failed", "0", "0", "-"}))
      << first.err;
  // The history keeps one record per account that ran.
  const Outcome history = Cf({"history", "--json"});
  ASSERT_EQ(history.exit_code, 0) << history.Describe();
  std::multiset<std::string> recorded;
  for (const json& r : JsonLines(history)) recorded.insert(r["account"].get<std::string>());
  EXPECT_EQ(recorded, (std::multiset<std::string>{"001", "002", "003"}));

  Native(Db("ACCT002_2026"), "drop trigger refuse_copy;");
  const Outcome again = Cf(Run(GetParam(), {"--all-accounts"}));
  EXPECT_EQ(again.exit_code, 0) << again.Describe();
  EXPECT_EQ(Outcomes(again), (Map{{"001", "already carried"},
                                  {"002", "committed"},
                                  {"003", "already carried"},
                                  {"004", "not started"},
                                  {"900", "no databases"}}))
      << again.Describe();
  // The note says when and by whom the skipped ones were carried.
  EXPECT_NE(again.err.find("001      ACCT001_2025 -> ACCT001_2026"), std::string::npos) << again.err;
  EXPECT_NE(Summary(again)["accounts"][0]["note"].get<std::string>().find("carried on "),
            std::string::npos);
}

// --stop-on-error ends the batch at the first account that fails; the ones
// after it are not run and keep their documents.
TEST_P(BatchOnEachEngine, StopOnErrorLeavesTheRest) {
  MakeDemo(3);
  Native(Db("ACCT001_2026"), kFailCopy);
  const auto before = DumpDatabase(Db("ACCT002_2026"));
  const Outcome o = Cf(Run(GetParam(), {"--all-accounts", "--stop-on-error"}));
  EXPECT_EQ(o.exit_code, 1) << o.Describe();
  EXPECT_EQ(Outcomes(o), (Map{{"001", "failed"},
                              {"002", "not run (--stop-on-error)"},
                              {"003", "not started"},
                              {"900", "no databases"}}))
      << o.Describe();
  EXPECT_EQ(DumpDatabase(Db("ACCT002_2026")), before);
}

// A batch stopped in the middle of an account (its purge waiting on a lock
// that the test holds) by a kill or by Ctrl-C leaves that account as it
// was; the same command run again carries only what is left.
TEST_P(BatchOnEachEngine, InterruptedBatchRunAgainDoesWhatIsLeft) {
  struct Case {
    const char* name;
    int signal;
  };
  for (const Case c : {Case{"killed", SIGKILL}, Case{"Ctrl-C", SIGINT}}) {
    SCOPED_TRACE(c.name);
    front_.reset();
    fs::remove_all(Server());
    MakeDemo(4);
    // What account 002's purge would delete before anything ran (a dry
    // run changes nothing).
    const Outcome dry = Cf(Run(GetParam(), {"--accounts", "002", "--dry-run"}));
    ASSERT_EQ(dry.exit_code, 0) << dry.Describe();
    const json forecast = Lines(dry).at(0)["purge_forecast"];
    tqtest::Program program;
    program.env = Env();
    std::optional<tqtest::ProcResult> stopped;
    {
      tqtest::WriteLock lock(Db("ACCT002_2026"));
      tqtest::Child child(program.Argv(Run(GetParam(), {"--all-accounts"})), program.Options());
      // The account's run has begun and waits for the lock.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (child.ErrSoFar().find("Carry-forward of account 002") == std::string::npos &&
             child.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_TRUE(child.Running()) << child.Wait().Describe();
      if (c.signal == SIGKILL)
        child.Kill();
      else
        kill(child.Pid(), c.signal);
      // The run's waiting statement goes on once the lock goes, and sees
      // the interrupt (or, killed, its server rolls it back).
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      lock.Release();
      stopped = child.Wait(std::chrono::seconds(120));
    }
    if (c.signal == SIGKILL) {
      EXPECT_EQ(stopped->signal, SIGKILL) << stopped->Describe();
    } else {
      EXPECT_EQ(stopped->exit_code, 130) << stopped->Describe();
      EXPECT_EQ(Outcomes(*stopped), (Map{{"001", "committed"},
                                         {"002", "interrupted"},
                                         {"003", "not run (interrupted)"},
                                         {"004", "not started"},
                                         {"900", "no databases"}}))
          << stopped->Describe();
    }
    const Outcome again = CarryTheRest(GetParam());
    // Account 002's new year was as before the batch: the stopped run left
    // nothing of itself.
    const std::vector<json> lines = Lines(again);
    ASSERT_GE(lines.size(), 2u) << again.out;
    EXPECT_EQ(lines[1]["purge_forecast"], forecast);
  }
}

// A database that is there but cannot be opened is no missing database:
// it is an error of that account, shown before the batch and in its run,
// and the batch ends with the worst status. The registry's account without
// databases is passed over without a login being tried on them.
TEST_P(BatchOnEachEngine, DatabaseThatCannotBeOpenedIsAnErrorOfItsAccount) {
  MakeDemo(3);
  {
    std::string noise(8192, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : noise) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    std::ofstream(Db("ACCT002_2025"), std::ios::binary | std::ios::trunc) << noise;
  }
  const Outcome o = Cf(Run(GetParam(), {"--all-accounts"}));
  EXPECT_EQ(o.exit_code, 1) << o.Describe();
  const Map outcomes = Outcomes(o);
  EXPECT_EQ(outcomes.at("001"), "committed") << o.Describe();
  EXPECT_NE(outcomes.at("002"), "no databases") << o.Describe();
  EXPECT_EQ(outcomes.at("900"), "no databases") << o.Describe();
  EXPECT_EQ(Summary(o)["accounts"][1]["exit_code"], 1) << o.out;
  EXPECT_NE(o.err.find("could not be read before the batch"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("no database ACCT002_2025"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("Every account was carried"), std::string::npos) << o.err;
  if (GetParam() == Engine::kTds) {
    front_.reset();  // its log is complete
    std::ifstream in(FrontEndLog());
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.find("ACCT900_"), std::string::npos) << log;
  }
}

// An interrupt that comes once an account's commit has begun lets that
// commit complete (the run leaves its reconciliation out), and stops the
// batch there all the same: the next accounts are not started, and the
// status says that the batch was interrupted. The commit is held by a
// reader of the workflow database, which every run writes, until the
// program has seen the interrupt.
TEST_P(BatchOnEachEngine, InterruptDuringACommitStopsTheBatch) {
  MakeDemo(4);
  const auto untouched = DumpDatabase(Db("ACCT002_2026"));
  tqtest::Program program;
  program.env = Env();
  std::optional<tqtest::ProcResult> stopped;
  {
    tqtest::ReadLock reader(Db("n6workflow"));
    tqtest::Child child(program.Argv(Run(GetParam(), {"--all-accounts", "--lock-timeout", "600"})),
                        program.Options());
    // The commit has begun: it waits for the reader to go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    ASSERT_NO_FATAL_FAILURE(WaitForTheCommit(child, reader));
    kill(child.Pid(), SIGINT);
    while (child.ErrSoFar().find("interrupted: stopping the run") == std::string::npos &&
           child.Running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    reader.Release();
    stopped = child.Wait(std::chrono::seconds(120));
  }
  EXPECT_EQ(stopped->exit_code, 130) << stopped->Describe();
  EXPECT_EQ(Outcomes(*stopped), (Map{{"001", "committed"},
                                     {"002", "not run (interrupted)"},
                                     {"003", "not run (interrupted)"},
                                     {"004", "not started"},
                                     {"900", "no databases"}}))
      << stopped->Describe();
  const json summary = Summary(*stopped);
  EXPECT_EQ(summary["exit_code"], 130);
  EXPECT_TRUE(summary["accounts"][0]["reconciled"].is_null());
  EXPECT_NE(summary["accounts"][0]["note"].get<std::string>().find("reconciliation was left out"),
            std::string::npos)
      << summary.dump(1);
  EXPECT_NE(stopped->err.find("Not every account was carried and reconciled (exit status 130)"),
            std::string::npos)
      << stopped->err;
  EXPECT_EQ(SummaryRow(stopped->err, "001").at(4), "left") << stopped->err;
  EXPECT_EQ(DumpDatabase(Db("ACCT002_2026")), untouched);
  // The committed account reconciles now; the same command carries the rest.
  CarryTheRest(GetParam());
}

// An interrupt that comes after an account's commit, while its run
// reconciles, ends the program at once (as it ends a single run): the
// batch did not reach its end, so its status is that of an interrupted
// run, not the committed account's 0. The reconciliation waits for a
// writer that the test holds on the previous year, which the run only
// reads: it takes its pending lock while the run's commit waits for a
// reader of the workflow database, so that no new reader of that year
// can begin once the commit is through.
TEST_P(BatchOnEachEngine, InterruptWhileAnAccountReconcilesEndsTheBatchAsInterrupted) {
  MakeDemo(4);
  tqtest::Program program;
  program.env = Env();
  std::optional<tqtest::ProcResult> stopped;
  sqlite3* writer = nullptr;
  {
    tqtest::ReadLock reader(Db("n6workflow"));
    tqtest::Child child(program.Argv(Run(GetParam(), {"--all-accounts", "--lock-timeout", "600"})),
                        program.Options());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    ASSERT_NO_FATAL_FAILURE(WaitForTheCommit(child, reader));
    // The run reads the previous year in its transaction: the writer's
    // commit cannot have its exclusive lock and keeps the pending one.
    ASSERT_EQ(sqlite3_open(Db("ACCT001_2025").c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "begin immediate; create table held_by_the_test (x);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "commit", nullptr, nullptr, nullptr), SQLITE_BUSY);
    reader.Release();
    // The commit is through, and the component has shown its message box:
    // it returns, and the run reconciles.
    const auto reported = [&] {
      const std::string err = child.ErrSoFar();
      const std::size_t commit = err.find("✓ commit ");
      return commit != std::string::npos && err.find("[ OK ]", commit) != std::string::npos;
    };
    while (!reported() && child.Running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(child.Pid(), SIGINT);
    stopped = child.Wait(std::chrono::seconds(120));
  }
  sqlite3_exec(writer, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_EQ(stopped->exit_code, 130) << stopped->Describe();
  EXPECT_NE(stopped->err.find("✓ commit "), std::string::npos) << stopped->Describe();
  front_.reset();  // a new front end: the stopped program's session goes with the old one
  CarryTheRest(GetParam());
}

// Ctrl-C while an account's run makes its checks (its new year locked by
// the test, so that they wait) ends the batch at once, as it ends a single
// run there: what the batch wrote on standard output is still one JSON
// object per line, the last one the interrupted run's result. The locked
// database is not taken for a missing one either: the batch runs its
// account.
TEST_P(BatchOnEachEngine, InterruptDuringAnAccountsChecksLeavesJsonLines) {
  MakeDemo(3);
  tqtest::Program program;
  program.env = Env();
  std::optional<tqtest::ProcResult> stopped;
  {
    // The batch's own read of account 002 gives up after the lock timeout;
    // the run's checks then wait again.
    tqtest::ExclusiveLock lock(Db("ACCT002_2026"));
    tqtest::Child child(program.Argv(Run(GetParam(), {"--all-accounts", "--lock-timeout", "5"})),
                        program.Options());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (child.ErrSoFar().find("Account 002 (") == std::string::npos && child.Running() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(child.Running()) << child.Wait().Describe();
    kill(child.Pid(), SIGINT);
    stopped = child.Wait(std::chrono::seconds(60));
  }
  EXPECT_EQ(stopped->exit_code, 130) << stopped->Describe();
  EXPECT_NE(stopped->err.find("did not begin"), std::string::npos) << stopped->err;
  ASSERT_FALSE(stopped->out.empty());
  EXPECT_EQ(stopped->out.back(), '\n');
  const std::vector<json> lines = Lines(*stopped);
  ASSERT_EQ(lines.size(), 2u) << stopped->out;
  EXPECT_EQ(lines[0]["account"], "001");
  EXPECT_EQ(lines[0]["outcome"], "committed");
  EXPECT_EQ(lines[1]["account"], "002");
  EXPECT_EQ(lines[1]["interrupted"], true);
  EXPECT_EQ(lines[1]["exit_code"], 130);
}

// --accounts selects the accounts (an unknown one refuses the batch);
// accounts already carried are skipped until --again carries them anew.
TEST_P(BatchOnEachEngine, SelectedAccountsAndAgain) {
  MakeDemo(4);
  const Outcome selected = Cf(Run(GetParam(), {"--accounts", "003,001"}));
  EXPECT_EQ(selected.exit_code, 0) << selected.Describe();
  EXPECT_EQ(Outcomes(selected), (Map{{"001", "committed"}, {"003", "committed"}}));

  const Outcome all = Cf(Run(GetParam(), {"--all-accounts"}));
  EXPECT_EQ(all.exit_code, 0) << all.Describe();
  EXPECT_EQ(Outcomes(all), (Map{{"001", "already carried"},
                                {"002", "committed"},
                                {"003", "already carried"},
                                {"004", "not started"},
                                {"900", "no databases"}}));

  const Outcome again = Cf(Run(GetParam(), {"--accounts", "001", "--again"}));
  EXPECT_EQ(again.exit_code, 0) << again.Describe();
  EXPECT_EQ(Outcomes(again), (Map{{"001", "committed"}}));
  EXPECT_NE(again.err.find("account 001 was already carried into ACCT001_2026"), std::string::npos)
      << again.err;

  const auto files = tqtest::FileBytes(Server());
  const Outcome unknown = Cf(Run(GetParam(), {"--accounts", "001,007"}));
  EXPECT_EQ(unknown.exit_code, 1) << unknown.Describe();
  EXPECT_NE(unknown.err.find("No account 007 on this server"), std::string::npos) << unknown.err;
  EXPECT_EQ(Summary(unknown)["exit_code"], 1);
  const Outcome no_databases = Cf(Run(GetParam(), {"--accounts", "900"}));
  EXPECT_EQ(no_databases.exit_code, 1) << no_databases.Describe();
  EXPECT_NE(no_databases.err.find("Account 900 has no database"), std::string::npos)
      << no_databases.err;
  EXPECT_EQ(tqtest::FileBytes(Server()), files);
}

// The batch's exit status is the worst of its accounts' outcomes: a
// committed account that does not reconcile outweighs one rolled back.
// The accounts are read before the batch a few at a time, each through
// connections of its own: on a server that takes few connections (room for
// one run's four and two more), an account whose read found no room is
// read again alone, so that the batch's forecast still covers every
// account.
TEST_F(Batch, AServerThatTakesFewConnectionsStillGetsEveryAccountsForecast) {
  MakeDemo(4);
  tqtest::FrontEnd front(Server(), {"--max-connections", "6"}, tqtest::kFrontEndPassword,
                         FrontEndLog());
  const Outcome o = Cf({"run", "--connection", tqtest::FrontEndConnection(front.port(), "tqsystem"),
                        "--year", "2026", "--yes", "--all-accounts", "--dry-run"});
  EXPECT_EQ(o.exit_code, 0) << o.Describe();
  EXPECT_EQ(o.out.find("could not be read"), std::string::npos) << o.Describe();
  for (const char* id : {"001", "002", "003"})
    EXPECT_NE(o.out.find("\n  " + std::string(id) + " "), std::string::npos) << id << "\n" << o.out;
}

TEST_F(Batch, ExitStatusIsTheWorstOutcome) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, const char*>> faults;  // database, script
    int exit_code;
  };
  const Case cases[] = {
      {"every account carried", {}, 0},
      {"one failed", {{"ACCT002_2026", kFailCopy}}, 1},
      {"one differs", {{"ACCT003_2026", kChangeCopy}}, 3},
      {"one failed, one differs",
       {{"ACCT001_2026", kFailCopy}, {"ACCT003_2026", kChangeCopy}},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Server());
    MakeDemo(4);
    for (const auto& [db, script] : c.faults) Native(Db(db), script);
    const Outcome o = Cf(Run(Engine::kEmbedded, {"--all-accounts"}));
    EXPECT_EQ(o.exit_code, c.exit_code) << o.Describe();
    EXPECT_EQ(Summary(o)["exit_code"], c.exit_code);
  }
}

// The batch asks once, before its first account, as a single run asks,
// and the one answer stands for every account; without an answer nothing
// is changed. The text report ends with the
// summary table.
TEST_F(Batch, OneConfirmationForEveryAccount) {
  MakeDemo(3);
  const auto files = tqtest::FileBytes(Server());
  const std::vector<std::string> args{"run", "--server", Server().string(), "--all-accounts",
                                      "--year", "2026"};
  const Outcome unattended = Cf(args);
  EXPECT_EQ(unattended.exit_code, 1) << unattended.Describe();
  EXPECT_NE(unattended.err.find("rows entered in the new year will be replaced. Confirm on a terminal"),
            std::string::npos)
      << unattended.err;
  const Outcome declined = RunOnTerminal(args, Env(), "n\n");
  EXPECT_EQ(declined.exit_code, 1) << declined.Describe();
  EXPECT_NE(declined.out.find("Continue with every account? [y/N] carryforward: Not confirmed; "
                             "nothing was changed."),
            std::string::npos)
      << declined.out;
  EXPECT_EQ(tqtest::FileBytes(Server()), files);
  // Each refused batch is a run of its own in the history, which says why.
  const Outcome refused = Cf({"history", "--json"});
  ASSERT_EQ(refused.exit_code, 0) << refused.Describe();
  const std::vector<json> records = JsonLines(refused);
  ASSERT_EQ(records.size(), 2u) << refused.out;
  for (const json& r : records) {
    EXPECT_EQ(r["outcome"], "refused");
    EXPECT_EQ(r["exit_code"], 1);
    EXPECT_EQ(r["account"], "all");
    EXPECT_EQ(r["year"], "2026");
  }
  const Outcome shown = Cf({"history", "show", records[0]["id"]});
  ASSERT_EQ(shown.exit_code, 0) << shown.Describe();
  EXPECT_NE(shown.out.find("Not confirmed; nothing was changed."), std::string::npos) << shown.out;
  const Outcome shown_json = Cf({"history", "show", records[1]["id"], "--json"});
  const json unattended_record = ParseJson(shown_json);
  EXPECT_NE(unattended_record.value("error", "").find("Confirm on a terminal"), std::string::npos)
      << shown_json.out;
  EXPECT_EQ(unattended_record["accounts"].size(), 4u) << shown_json.out;
  EXPECT_EQ(unattended_record["server"], fs::absolute(Server()).lexically_normal().string());

  const Outcome confirmed = RunOnTerminal(args, Env(), "y\n");
  EXPECT_EQ(confirmed.exit_code, 0) << confirmed.Describe();
  // Asked once, not again for each account; nor does an account's run
  // print its own forecast again, or go ahead as if --yes had been given.
  const std::string& out = confirmed.out;
  EXPECT_EQ(out.find("[y/N]"), out.rfind("[y/N]")) << out;
  EXPECT_EQ(out.find("Before the carry-forward: the purge"), std::string::npos) << out;
  EXPECT_EQ(out.find("--yes given"), std::string::npos) << out;
  const std::size_t summary = out.find("Summary:");
  ASSERT_NE(summary, std::string::npos) << out;
  EXPECT_NE(out.find("001      committed", summary), std::string::npos) << out;
  EXPECT_NE(out.find("Every account was carried and reconciled", summary), std::string::npos);
}

// What a batch cannot take is refused as a usage error before anything.
TEST_F(Batch, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  const std::string server = (tmp_.Path() / "none").string();
  const Case cases[] = {
      {{"run", "--server", server, "--year", "2026"}, "give the account"},
      {{"run", "--server", server, "--year", "2026", "--all-accounts", "--account", "001"},
       "--account does not go with"},
      {{"run", "--server", server, "--year", "2026", "--accounts", "001", "--database",
        "ACCT001_2026"},
       "--database does not go with a batch"},
      {{"run", "--server", server, "--year", "2026", "--all-accounts", "--trace", "t.jsonl"},
       "--trace does not go with a batch"},
      {{"run", "--server", server, "--year", "2026", "--account", "001", "--again"},
       "go with a batch"},
      {{"run", "--server", server, "--year", "2026", "--accounts", "001,,002"},
       "must not be empty"},
      {{"run", "--server", server, "--year", "2026", "--accounts", "0/1"}, "must not contain"},
      {{"demo", server, "--accounts", "3", "--account", "abc"}, "numeric --account"},
      {{"demo", server, "--accounts", "0"}, "--accounts"},
  };
  for (const Case& c : cases) {
    std::string name = "carryforward";
    for (const std::string& a : c.args) name += " " + a;
    const Outcome o = Cf(c.args);
    EXPECT_EQ(o.exit_code, 2) << name << "\n" << o.Describe();
    EXPECT_NE(o.err.find(c.text), std::string::npos) << name << "\n" << o.Describe();
  }
}

}  // namespace
}  // namespace clitest
