// End-to-end tests of the kept history of runs, of `history` and of
// `verify`: the real program on a real server folder, on the embedded
// server and through the real tqsqlserver front end, with the state folder
// of the test (ProgramEnv) read back through the program itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli_support.h"
#include "front_end_process.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tqtest::Engine;

class History : public ::testing::Test {
 protected:
  fs::path Server() const { return tmp_.Path() / "server"; }
  fs::path NewYear() const { return Server() / "ACCT001_2026.db"; }
  fs::path Runs() const { return tqtest::StateFolder(tmp_.Path()) / "tqhyjz" / "runs"; }

  std::vector<std::string> Env() const {
    std::vector<std::string> env = tqtest::ProgramEnv(tmp_.Path());
    env.push_back(std::string("CARRYFORWARD_PASSWORD=") + tqtest::kFrontEndPassword);
    return env;
  }
  Outcome Cf(const std::vector<std::string>& args, std::vector<std::string> extra = {}) const {
    std::vector<std::string> env = Env();
    env.insert(env.end(), extra.begin(), extra.end());
    return RunProgram(args, env);
  }
  void MakeDemo() const {
    Outcome o = Cf({"demo", Server().string(), "--rows", "40"});
    ASSERT_EQ(o.exit_code, 0) << o.err;
  }
  // `command` (run or verify) of `account` into 2026 on `engine`, always in
  // account 001's database of 2026.
  std::vector<std::string> On(Engine engine, const std::string& command,
                              const std::vector<std::string>& rest = {},
                              const std::string& account = "001") {
    std::vector<std::string> args{command};
    if (engine == Engine::kEmbedded) {
      args.insert(args.end(), {"--server", Server().string()});
      if (account != "001") args.insert(args.end(), {"--database", "ACCT001_2026"});
    } else {
      if (!front_) front_ = std::make_unique<tqtest::FrontEnd>(Server());
      args.insert(args.end(),
                  {"--connection", tqtest::FrontEndConnection(front_->port(), "ACCT001_2026")});
    }
    args.insert(args.end(), {"--account", account, "--year", "2026"});
    if (command == "run") args.push_back("--yes");
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
  // The listing as JSON, newest first: one object per record and line.
  json List(const std::vector<std::string>& filter = {}) const {
    std::vector<std::string> args{"history", "--json"};
    args.insert(args.end(), filter.begin(), filter.end());
    Outcome o = Cf(args);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    json list = json::array();
    for (json& record : JsonLines(o)) list.push_back(std::move(record));
    return list;
  }
  json Show(const std::string& id) const {
    Outcome o = Cf({"history", "show", id, "--json"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    return ParseJson(o);
  }
  // The record of the newest run.
  json Newest() const {
    const json list = List();
    if (list.empty()) {
      ADD_FAILURE() << "the history is empty";
      return json::object();
    }
    return Show(list[0]["id"].get<std::string>());
  }
  void StopFrontEnd() { front_.reset(); }

  TempDir tmp_;
  std::unique_ptr<tqtest::FrontEnd> front_;
};

class HistoryOnEachEngine : public History, public ::testing::WithParamInterface<Engine> {};
INSTANTIATE_TEST_SUITE_P(Engines, HistoryOnEachEngine,
                         ::testing::Values(Engine::kEmbedded, Engine::kTds),
                         [](const ::testing::TestParamInfo<Engine>& i) {
                           return tqtest::EngineName(i.param);
                         });

// Each kind of run leaves one record that tells what it was and how it
// ended, with what it read and did; the listing shows them newest first.
TEST_P(HistoryOnEachEngine, EveryRunLeavesARecord) {
  MakeDemo();
  struct Case {
    const char* name;
    std::vector<std::string> rest;
    const char* account;
    const char* outcome;
    int exit_code;
    bool ran;  // the component was called: a trace and a message log
  };
  const Case cases[] = {
      {"dry run", {"--dry-run"}, "001", "dry run", 0, true},
      {"committed", {}, "001", "committed", 0, true},
      {"refused: the database is not the account's", {}, "002", "refused", 1, false},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Cf(On(GetParam(), "run", c.rest, c.account));
    ASSERT_EQ(o.exit_code, c.exit_code) << o.out << o.err;
    const json r = Newest();
    ids.push_back(r.value("id", ""));
    EXPECT_EQ(r["outcome"], c.outcome);
    EXPECT_EQ(r["exit_code"], c.exit_code);
    EXPECT_EQ(r["version"], "2.0");
    EXPECT_FALSE(r["user"].get<std::string>().empty());
    EXPECT_FALSE(r["host"].get<std::string>().empty());
    EXPECT_LE(r["started"].get<std::string>(), r["ended"].get<std::string>());
    EXPECT_EQ(r["account"], c.account);
    EXPECT_EQ(r["year"], "2026");
    EXPECT_EQ(r["previous_year"], "2025");
    EXPECT_EQ(r["database"], "ACCT001_2026");
    EXPECT_EQ(r["previous_database"], "ACCT001_2025");
    EXPECT_EQ(r["dry_run"], !c.rest.empty() && c.rest[0] == "--dry-run");
    EXPECT_NE(r["connection"].get<std::string>().find("ACCT001_2026"), std::string::npos);
    // The password, given in the environment, is in no record.
    EXPECT_EQ(r.dump().find(tqtest::kFrontEndPassword), std::string::npos) << r.dump(2);
    EXPECT_EQ(r["trace"].empty(), !c.ran);
    EXPECT_EQ(r["message_log"].is_string(), c.ran);
    if (c.exit_code == 0) {
      // The forecast, and every carried table before and after.
      EXPECT_EQ(r["forecast"]["tables"].size(), 14u);
      ASSERT_EQ(r["tables"].size(), 14u);
      for (const json& t : r["tables"]) {
        SCOPED_TRACE(t.dump());
        EXPECT_TRUE(t["before"].is_object());
        EXPECT_TRUE(t["previous_year"]["rows"].get<int>() > 0);
        EXPECT_EQ(t["new_year"].is_object(), !r["dry_run"].get<bool>());
        EXPECT_EQ(t["match"], true);
      }
      EXPECT_TRUE(r["error"].is_null());
    } else {
      EXPECT_NE(r["error"].get<std::string>().find("002"), std::string::npos) << r["error"];
    }
  }
  // Newest first, one line each with the outcome and the exit status.
  const json list = List();
  ASSERT_EQ(list.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(list[i]["id"], ids[2 - i]);
  Outcome text = Cf({"history"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const std::string first = text.out.substr(0, text.out.find('\n'));
  EXPECT_EQ(first.rfind(ids[2], 0), 0u) << text.out;
  EXPECT_NE(first.find("refused"), std::string::npos) << first;
  EXPECT_NE(first.find("exit 1"), std::string::npos) << first;
  // The record is written whole: no temporary file is left beside it.
  for (const auto& e : fs::directory_iterator(Runs()))
    EXPECT_EQ(e.path().extension(), ".json") << e.path();
}

// The listing's filters and the shown record's forms; an unknown id is an
// error that names it.
TEST_F(History, ListsFiltersAndShows) {
  MakeDemo();
  ASSERT_EQ(Cf(On(Engine::kEmbedded, "run", {"--dry-run"})).exit_code, 0);
  // A run of another year: refused (the server has no such database).
  std::vector<std::string> other = On(Engine::kEmbedded, "run");
  other[other.size() - 2] = "2027";
  ASSERT_EQ(Cf(other).exit_code, 1);
  struct Case {
    std::vector<std::string> filter;
    std::size_t count;
  };
  const Case cases[] = {{{}, 2},
                        {{"--year", "2026"}, 1},
                        {{"--year", "2027"}, 1},
                        {{"--account", "001"}, 2},
                        {{"--account", "002"}, 0},
                        {{"--account", "001", "--year", "2025"}, 0},
                        {{"--server", Server().string() + "/"}, 2},
                        {{"--server", (tmp_.Path() / "elsewhere").string()}, 0},
                        {{"--connection", "Provider=SQLite;Data Source=" + Server().string() +
                                              ";Initial Catalog=ACCT001_2026"},
                         2},
                        {{"--connection", "Provider=SQLOLEDB;Data Source=localhost"}, 0},
                        {{"--connection", "Provider=SQLOLEDB;Initial Catalog=ACCT001_2026"}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.filter));
    EXPECT_EQ(List(c.filter).size(), c.count);
  }
  const std::string id = List({"--year", "2026"})[0]["id"];
  Outcome text = Cf({"history", "show", id});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  for (const std::string& part :
       {std::string("dry run"), std::string("ACCT001_2025"), std::string("message log"),
        std::string("trace ("), "server             " + Server().string()})
    EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
  EXPECT_EQ(Show(id)["id"], id);

  for (const std::string bad : {"20990101-000000-000-1", "../registry", "no such"}) {
    Outcome o = Cf({"history", "show", bad});
    EXPECT_EQ(o.exit_code, 1) << bad;
    EXPECT_NE(o.err.find(bad), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
}

// A state folder that cannot be written is a warning: the run that
// committed keeps its exit status and its result.
TEST_F(History, UnwritableStateFolderIsAWarning) {
  MakeDemo();
  const fs::path blocker = tmp_.Path() / "not-a-folder";
  std::ofstream(blocker) << "a file where the state folder would be";
  Outcome o = Cf(On(Engine::kEmbedded, "run", {"--json"}), {"XDG_STATE_HOME=" + blocker.string()});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(ParseJson(o)["committed"], true);
  EXPECT_NE(o.err.find("warning: the run's record was not kept"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(blocker.string()), std::string::npos) << o.err;
}

// A second run of the same account and year warns, naming when and by whom
// the first committed; with no history, the registry's rows tell.
TEST_F(History, RunWarnsWhenTheAccountWasCarried) {
  MakeDemo();
  Outcome first = Cf(On(Engine::kEmbedded, "run"));
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out.find("already carried"), std::string::npos) << first.out;
  const json carried = Newest();

  Outcome again = Cf(On(Engine::kEmbedded, "run"));
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const std::string warning = again.out.substr(0, again.out.find('\n'));
  EXPECT_NE(warning.find("already carried into ACCT001_2026"), std::string::npos) << again.out;
  EXPECT_NE(warning.find(carried["started"].get<std::string>()), std::string::npos) << warning;
  EXPECT_NE(warning.find("by " + carried["user"].get<std::string>()), std::string::npos)
      << warning;
  EXPECT_FALSE(Newest()["carried_before"].is_null());

  // Newer records of runs that did not commit are passed over: the warning
  // names the newest committed run, not the first.
  const json second = Newest();
  ASSERT_EQ(Cf(On(Engine::kEmbedded, "run", {"--dry-run"})).exit_code, 0);
  Outcome third = Cf(On(Engine::kEmbedded, "run"));
  ASSERT_EQ(third.exit_code, 0) << third.err;
  const std::string names = third.out.substr(0, third.out.find('\n'));
  EXPECT_NE(names.find("(run " + second["id"].get<std::string>() + ")"), std::string::npos)
      << names;

  fs::remove_all(Runs());
  Outcome registry = Cf(On(Engine::kEmbedded, "run"));
  ASSERT_EQ(registry.exit_code, 0) << registry.err;
  EXPECT_NE(registry.out.find("the subsystem registry (tqsystem..UA_ACCOUNT_SUB) shows account "
                              "001 already carried"),
            std::string::npos)
      << registry.out;
}

// Whether the account was carried is told by the index beside the
// records, without reading them: with many records of another account, an
// account never carried is looked up, then carried, then named as carried,
// while every other record is a pipe that no one writes (a lookup that
// opened one would wait for ever). Each lookup runs with a time limit.
TEST_F(History, LookupReadsNoRecordWhileTheIndexStandsForThem) {
  MakeDemo();
  fs::create_directories(Runs());
  std::vector<fs::path> others;
  for (int k = 0; k < 200; ++k) {
    char id[64];
    std::snprintf(id, sizeof id, "20260101-000000-%03d-%d", k, 100 + k);
    others.push_back(Runs() / (std::string(id) + ".json"));
    std::ofstream(others.back()) << json{{"id", id}, {"started", "2026-01-01T00:00:00.000Z"},
                                         {"account", "777"}, {"year", "2026"},
                                         {"database", "ACCT777_2026"}, {"committed", true}}
                                        .dump();
  }
  // The first run reads the records (there is no index yet) and leaves the
  // index with its record.
  ASSERT_EQ(Cf(On(Engine::kEmbedded, "run", {"--dry-run"})).exit_code, 0);
  for (const fs::path& p : others) {
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
  }
  tqtest::Program program;
  program.env = Env();
  const auto run = [&](const std::vector<std::string>& args) {
    tqtest::Child child(program.Argv(args), program.Options());
    return child.Wait(std::chrono::seconds(60));
  };
  const tqtest::ProcResult first = run(On(Engine::kEmbedded, "run"));
  ASSERT_EQ(first.exit_code, 0) << first.Describe();
  EXPECT_EQ(first.out.find("already carried"), std::string::npos) << first.out;
  const tqtest::ProcResult verify = run(On(Engine::kEmbedded, "verify", {"--json"}));
  ASSERT_EQ(verify.exit_code, 0) << verify.Describe();
  const json carried_by = ParseJson(verify)["carried_by_run"];
  ASSERT_TRUE(carried_by.is_string()) << verify.Describe();
  const tqtest::ProcResult again = run(On(Engine::kEmbedded, "run"));
  ASSERT_EQ(again.exit_code, 0) << again.Describe();
  EXPECT_NE(again.out.find("already carried into ACCT001_2026"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("(run " + carried_by.get<std::string>() + ")"), std::string::npos)
      << again.out;
  for (const fs::path& p : others) fs::remove(p);
}

// An index that no longer stands for the records (removed, broken, or
// older than a record written behind its back, as by a run that ended
// between its record and the index) hides no committed run: the records
// answer, and the next run's record makes the index again. Two runs that
// end at once both land in it.
TEST_F(History, AStaleIndexHidesNoCommittedRun) {
  MakeDemo();
  ASSERT_EQ(Cf(On(Engine::kEmbedded, "run")).exit_code, 0);
  const json carried = Newest();
  const fs::path index = Runs() / ".carried.json";
  ASSERT_TRUE(fs::exists(index));
  const auto carried_by = [&] {
    const Outcome o = Cf(On(Engine::kEmbedded, "verify", {"--json"}));
    EXPECT_EQ(o.exit_code, 0) << o.Describe();
    return ParseJson(o).value("carried_by_run", json()).dump();
  };
  // A later committed run of the same account whose record the index never
  // took in.
  json later = carried;
  later["id"] = "20991231-235959-999-1";
  later["started"] = "2099-12-31T23:59:59.999Z";
  struct Case {
    const char* name;
    std::function<void()> make_stale;
    std::string names;  // the run verify names
  };
  const Case cases[] = {
      {"index removed", [&] { fs::remove(index); }, carried["id"].dump()},
      {"index broken", [&] { std::ofstream(index) << "{\"records\": 3, \"carr"; },
       carried["id"].dump()},
      {"a record the index never took in",
       [&] { std::ofstream(Runs() / "20991231-235959-999-1.json") << later.dump(); },
       later["id"].dump()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make_stale();
    EXPECT_EQ(carried_by(), c.names);
  }
  // A run warns with the newest committed run, and leaves the index made
  // anew with its record.
  const Outcome warned = Cf(On(Engine::kEmbedded, "run", {"--dry-run"}));
  ASSERT_EQ(warned.exit_code, 0) << warned.Describe();
  EXPECT_NE(warned.out.find("(run 20991231-235959-999-1)"), std::string::npos) << warned.out;
  std::ostringstream remade;
  remade << std::ifstream(index).rdbuf();
  EXPECT_NE(remade.str().find("20991231-235959-999-1"), std::string::npos) << remade.str();

  // Two runs of two servers into the same history, ended at once.
  fs::remove_all(Runs());
  const fs::path second = tmp_.Path() / "second";
  ASSERT_EQ(Cf({"demo", second.string(), "--rows", "40", "--account", "002"}).exit_code, 0);
  tqtest::Program program;
  program.env = Env();
  tqtest::Child a(program.Argv(On(Engine::kEmbedded, "run")), program.Options());
  tqtest::Child b(program.Argv({"run", "--server", second.string(), "--account", "002", "--year",
                                "2026", "--yes"}),
                  program.Options());
  ASSERT_EQ(a.Wait().exit_code, 0);
  ASSERT_EQ(b.Wait().exit_code, 0);
  ASSERT_TRUE(fs::exists(index));
  EXPECT_NE(carried_by(), "null");
  const Outcome o = Cf({"verify", "--server", second.string(), "--account", "002", "--year",
                        "2026", "--json"});
  EXPECT_TRUE(ParseJson(o)["carried_by_run"].is_string()) << o.Describe();
}

// Whether an account was carried is asked of the server the run is on: of
// two servers with the same account, only the one carried is named as
// carried, on both engines (over TDS, two front ends on their own ports
// and folders).
TEST_P(HistoryOnEachEngine, AlreadyCarriedIsAskedOfTheSameServer) {
  MakeDemo();
  const fs::path other = tmp_.Path() / "other";
  ASSERT_EQ(Cf({"demo", other.string(), "--rows", "40"}).exit_code, 0);
  std::unique_ptr<tqtest::FrontEnd> other_front;
  const auto on_other = [&](const std::string& command, const std::vector<std::string>& rest) {
    std::vector<std::string> args{command};
    if (GetParam() == Engine::kEmbedded) {
      args.insert(args.end(), {"--server", other.string()});
    } else {
      if (!other_front) other_front = std::make_unique<tqtest::FrontEnd>(other);
      args.insert(args.end(), {"--connection",
                               tqtest::FrontEndConnection(other_front->port(), "ACCT001_2026")});
    }
    args.insert(args.end(), {"--account", "001", "--year", "2026"});
    if (command == "run") args.push_back("--yes");
    args.insert(args.end(), rest.begin(), rest.end());
    return Cf(args);
  };
  const auto carried_by = [](const Outcome& o) {
    EXPECT_TRUE(o.exit_code == 0 || o.exit_code == 3) << o.Describe();
    return ParseJson(o).value("carried_by_run", json()).dump();
  };

  ASSERT_EQ(Cf(On(GetParam(), "run")).exit_code, 0);
  const std::string carried = Newest()["id"].get<std::string>();

  EXPECT_EQ(carried_by(on_other("verify", {"--json"})), "null");
  const Outcome first = on_other("run", {});
  ASSERT_EQ(first.exit_code, 0) << first.Describe();
  EXPECT_EQ(first.out.find("already carried"), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find(carried), std::string::npos) << first.out;
  const std::string other_run = Newest()["id"].get<std::string>();

  // Each server names its own run.
  const Outcome again = Cf(On(GetParam(), "run", {"--dry-run"}));
  ASSERT_EQ(again.exit_code, 0) << again.Describe();
  EXPECT_NE(again.out.find("already carried into ACCT001_2026"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("(run " + carried + ")"), std::string::npos) << again.out;
  EXPECT_EQ(carried_by(on_other("verify", {"--json"})), json(other_run).dump());
  EXPECT_EQ(carried_by(Cf(On(GetParam(), "verify", {"--json"}))), json(carried).dump());
}

// The same server told by other names: a folder through a symbolic link
// or a path with "..", a SQL Server's host in other letters, by another
// name of this machine, or with the port's leading zeros. Another host,
// another port, or the default port 1433 where the server has another, is
// another server. Each case is a committed record of the account on the
// server as written, newer than the run; verify names it only when it is
// the server verify reads.
TEST_F(History, AServerIsKnownByItsFolderOrItsHostAndPort) {
  MakeDemo();
  ASSERT_EQ(Cf(On(Engine::kEmbedded, "run")).exit_code, 0);
  const json carried = Newest();
  const fs::path link = tmp_.Path() / "link";
  fs::create_directory_symlink(Server(), link);
  front_ = std::make_unique<tqtest::FrontEnd>(Server());
  const std::string port = std::to_string(front_->port());
  struct Case {
    std::string server, connection;  // as the record holds them
    bool same;
  };
  const Case cases[] = {
      {link.string(), "", true},
      {(Server() / ".." / "server").string() + "/", "", true},
      {(tmp_.Path() / "nowhere").string(), "", false},
      {"", "Provider=SQLite;Data Source=" + link.string() + ";Initial Catalog=ACCT001_2026",
       true},
      {"", "Provider=SQLite;Data Source=server;Initial Catalog=ACCT001_2026", false},
  };
  const Case tds_cases[] = {
      {"", "Provider=SQLOLEDB;Data Source=127.0.0.1," + port + ";Initial Catalog=ACCT001_2026",
       true},
      {"", "Provider=SQLOLEDB;Data Source=LocalHost, 0" + port + ";Initial Catalog=ACCT001_2026",
       true},
      {"", "Provider=SQLOLEDB;Data Source=(local)," + port + ";Initial Catalog=ACCT001_2026",
       true},
      {"", "Provider=SQLOLEDB;Data Source=.," + port + ";Initial Catalog=ACCT001_2026", true},
      {"", "Provider=SQLOLEDB;Data Source=127.0.0.2," + port + ";Initial Catalog=ACCT001_2026",
       false},
      {"", "Provider=SQLOLEDB;Data Source=127.0.0.1;Initial Catalog=ACCT001_2026", false},
      {"", "Provider=SQLOLEDB;Data Source=127.0.0.1\\other," + port +
               ";Initial Catalog=ACCT001_2026",
       false},
      {"", "Provider=SQLOLEDB;Initial Catalog=ACCT001_2026", false},
  };
  int n = 0;
  const auto check = [&](const Case& c, const std::vector<std::string>& verify) {
    SCOPED_TRACE(c.server + c.connection);
    json record = carried;
    char id[64];
    std::snprintf(id, sizeof id, "20991231-235959-%03d-1", n++);
    record["id"] = id;
    record["started"] = "2099-12-31T23:59:59.999Z";
    record["server"] = c.server;
    record["connection"] = c.connection;
    std::ofstream(Runs() / (std::string(id) + ".json")) << record.dump();
    const Outcome o = Cf(verify);
    ASSERT_TRUE(o.exit_code == 0 || o.exit_code == 3) << o.Describe();
    EXPECT_EQ(ParseJson(o)["carried_by_run"], c.same ? json(id) : carried["id"]);
    fs::remove(Runs() / (std::string(id) + ".json"));
  };
  for (const Case& c : cases) check(c, On(Engine::kEmbedded, "verify", {"--json"}));
  // Over TDS the record of the run on the folder is of another server.
  json tds_run = carried;
  tds_run["server"] = "";
  tds_run["connection"] = tqtest::FrontEndConnection(front_->port(), "ACCT001_2026");
  std::ofstream(Runs() / (carried["id"].get<std::string>() + ".json")) << tds_run.dump();
  for (const Case& c : tds_cases) check(c, On(Engine::kTds, "verify", {"--json"}));
}

// An index written before its entries named their server is stale, not
// read as saying that the account was never carried: the records answer,
// and the next run makes it anew.
TEST_F(History, AnIndexOfTheFormerFormIsMadeAnew) {
  MakeDemo();
  ASSERT_EQ(Cf(On(Engine::kEmbedded, "run")).exit_code, 0);
  const std::string carried = Newest()["id"].get<std::string>();
  const fs::path index = Runs() / ".carried.json";
  json former = json::parse(std::ifstream(index));
  ASSERT_TRUE(former.contains("form")) << former.dump();
  former.erase("form");
  for (json& e : former["carried"]) e.erase("server");
  std::ofstream(index) << former.dump();

  const Outcome verify = Cf(On(Engine::kEmbedded, "verify", {"--json"}));
  ASSERT_EQ(verify.exit_code, 0) << verify.Describe();
  EXPECT_EQ(ParseJson(verify)["carried_by_run"], carried);
  const Outcome again = Cf(On(Engine::kEmbedded, "run", {"--dry-run"}));
  ASSERT_EQ(again.exit_code, 0) << again.Describe();
  EXPECT_NE(again.out.find("(run " + carried + ")"), std::string::npos) << again.out;
  const json remade = json::parse(std::ifstream(index));
  ASSERT_FALSE(remade["carried"].empty()) << remade.dump();
  EXPECT_EQ(remade["carried"][0]["server"], "folder:" + fs::canonical(Server()).string());
}

// verify reads only, and tells rows added, removed and changed per table,
// on both engines; exit 0 when the years match, 3 when not.
TEST_P(HistoryOnEachEngine, VerifyTellsWhatChangedSinceTheRun) {
  MakeDemo();
  // Before any run the new year holds documents of its own: no match.
  Outcome before = Cf(On(GetParam(), "verify"));
  EXPECT_EQ(before.exit_code, 3) << before.out << before.err;

  Outcome run = Cf(On(GetParam(), "run"));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  Outcome same = Cf(On(GetParam(), "verify", {"--json"}));
  ASSERT_EQ(same.exit_code, 0) << same.out << same.err;
  const json matched = ParseJson(same);
  EXPECT_EQ(matched["result"], true);
  EXPECT_EQ(matched["carried_by_run"], Newest()["id"]);
  EXPECT_EQ(matched["tables"].size(), 14u);

  StopFrontEnd();
  Native(NewYear(),
         "delete from HY_MODetails where rowid in (select rowid from HY_MODetails limit 2);"
         "update hy_issue set cMemo = 'changed since' where ID = (select min(ID) from hy_issue);");
  // A new row: the first price row under a key of its own.
  const auto cols = DataColumns(NewYear(), "hyoperationprice");
  std::string list, values;
  for (const auto& c : cols) {
    list += (list.empty() ? "" : ",") + tqtest::QuoteName(c);
    values += (values.empty() ? "" : ",") +
              (c == cols.front() ? "(select max(" + tqtest::QuoteName(c) + ") + 1000 from "
                                   "hyoperationprice)"
                                 : tqtest::QuoteName(c));
  }
  Native(NewYear(), "insert into hyoperationprice (" + list + ") select " + values +
                        " from hyoperationprice limit 1;");
  const auto files = tqtest::FileBytes(Server());

  Outcome differs = Cf(On(GetParam(), "verify", {"--json"}));
  ASSERT_EQ(differs.exit_code, 3) << differs.out << differs.err;
  const json d = ParseJson(differs);
  EXPECT_EQ(d["result"], false);
  struct Expected {
    const char* table;
    int added, removed, changed;
  };
  const Expected expected[] = {{"HY_MODetails", 0, 2, 0},
                               {"hy_issue", 0, 0, 1},
                               {"hyoperationprice", 1, 0, 0},
                               {"HY_LISTREPORT", 0, 0, 0}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.table);
    bool found = false;
    for (const json& t : d["tables"]) {
      if (t["table"] != e.table) continue;
      found = true;
      EXPECT_EQ(t["added"], e.added);
      EXPECT_EQ(t["removed"], e.removed);
      EXPECT_EQ(t["changed"], e.changed);
      EXPECT_EQ(t["match"], e.added + e.removed + e.changed == 0);
    }
    EXPECT_TRUE(found);
  }
  Outcome text = Cf(On(GetParam(), "verify"));
  EXPECT_EQ(text.exit_code, 3);
  EXPECT_NE(text.out.find("2 removed"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("1 changed"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("1 added"), std::string::npos) << text.out;
  StopFrontEnd();
  // Nothing was written, and no run was recorded.
  EXPECT_EQ(tqtest::FileBytes(Server()), files);
  EXPECT_EQ(List().size(), 1u);
}

TEST_F(History, VerifyNamesWhatItCannotRead) {
  MakeDemo();
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"verify", "--server", (tmp_.Path() / "none").string(), "--account", "001", "--year",
        "2026"},
       "does not exist"},
      {{"verify", "--server", Server().string(), "--account", "001", "--year", "2030"},
       "ACCT001_2030"},
      {On(Engine::kEmbedded, "verify", {}, "002"),
       "Account 002 is not in the subsystem registry"},
  };
  for (const Case& c : cases) {
    Outcome o = Cf(c.args);
    EXPECT_EQ(o.exit_code, 1) << c.says << o.out;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
}

}  // namespace
}  // namespace clitest
