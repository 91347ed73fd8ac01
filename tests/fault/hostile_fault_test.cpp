// Hostile input: account ids, years, database names and column names that
// would change what a statement does if they were pasted into it. The
// outcome must be a clear error with nothing changed, or a correct
// carry-forward; no statement whose meaning the input changed may run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fault_support.h"
#include "front_end_process.h"

namespace tqfault {
namespace {

constexpr std::int64_t kRows = 300;

// `value` as a text literal holds it: each ' doubled.
std::string Doubled(const std::string& value) {
  std::string out;
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

using tqtest::QuoteName;

// True when some statement of the trace holds `value` other than inside a
// correctly quoted literal: once the doubled form is taken out, the raw
// text must be gone.
bool RawInTrace(const std::vector<TraceOp>& trace, const std::string& value) {
  const std::string doubled = Doubled(value);
  for (const TraceOp& op : trace) {
    std::string sql = op.sql;
    for (std::size_t p; (p = sql.find(doubled)) != std::string::npos;)
      sql.replace(p, doubled.size(), "\x01");
    if (sql.find(value) != std::string::npos) return true;
  }
  return false;
}

class Hostile : public ::testing::Test {
 protected:
  virtual tqtest::Engine engine() const { return tqtest::Engine::kEmbedded; }

  // Runs the carry-forward of `account` into `year` on `server`: on the
  // embedded server, or through the front end, which this starts on
  // `server` (the new year's database named in the connection string).
  ProcResult Carry(const fs::path& server, const std::string& account = "001",
                   const std::string& year = "2026",
                   const std::optional<fs::path>& trace = std::nullopt,
                   const std::string& database = {}) {
    std::vector<std::string> args = RunArgs(server, account, year, trace);
    if (engine() == tqtest::Engine::kEmbedded) {
      if (!database.empty()) args.insert(args.end(), {"--database", database});
      return RunProgram(args, scratch_.Path());
    }
    front_.reset();
    front_ = std::make_unique<tqtest::FrontEnd>(server, std::vector<std::string>{},
                                                tqtest::kFrontEndPassword);
    args[1] = "--connection";
    args[2] = tqtest::FrontEndConnection(
        front_->port(), database.empty() ? "ACCT" + account + "_" + year : database);
    Program program;
    program.env = {std::string("CARRYFORWARD_PASSWORD=") + tqtest::kFrontEndPassword};
    ProcResult r = RunProgram(args, scratch_.Path(), program);
    front_.reset();  // its sessions closed before the test reads the files
    return r;
  }

  void SetUp() override {
    pristine_ = scratch_.Path() / "pristine";
    ASSERT_NO_FATAL_FAILURE(MakeDemo(pristine_, kRows, scratch_.Path()));
    before_ = InspectServer(pristine_);
    const fs::path reference = scratch_.Path() / "reference";
    CopyServer(pristine_, reference);
    ProcResult ref = RunProgram(RunArgs(reference), scratch_.Path());
    ASSERT_EQ(ref.exit_code, 0) << ref.Describe();
    after_ = InspectServer(reference);
  }

  // Adds `columns` to a carried table in both years of a fresh server (the
  // previous year's rows get values in them), runs the carry-forward and
  // expects it to copy them value for value.
  void ExpectAddedColumnsCopied(const std::string& case_name,
                                const std::vector<std::string>& columns);

  // A fresh copy of the demo server for one case.
  fs::path Fresh(const std::string& name) {
    fs::path dir = scratch_.Path() / name;
    fs::remove_all(dir);
    CopyServer(pristine_, dir);
    return dir;
  }

  ScratchDir scratch_;
  fs::path pristine_;
  ServerState before_;
  ServerState after_;
  std::unique_ptr<tqtest::FrontEnd> front_;
};

// The cases whose input reaches the server run on both engines; the others
// (a year refused on the command line, a server folder's own name) never
// get that far, or concern the embedded server's folder alone.
class HostileOnEachEngine : public Hostile, public ::testing::WithParamInterface<tqtest::Engine> {
 protected:
  tqtest::Engine engine() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Engines, HostileOnEachEngine,
                         ::testing::Values(tqtest::Engine::kEmbedded, tqtest::Engine::kTds),
                         [](const ::testing::TestParamInfo<tqtest::Engine>& i) {
                           return tqtest::EngineName(i.param);
                         });

std::vector<std::string> RegistryRows(const fs::path& server) {
  return NativeQuery(server / "tqsystem.db", "select * from UA_ACCOUNT_SUB order by 1, 2, 3");
}

TEST_P(HostileOnEachEngine, AccountIdsWithQuotesAndTerminatorsStayData) {
  const std::vector<std::string> cases = {
      "001' or '1'='1",
      "001'; delete from tqsystem..UA_ACCOUNT_SUB; --",
      "x'); drop table UA_ACCOUNT_SUB; --",
      "001\" or \"1\"=\"1",
  };
  int n = 0;
  for (const std::string& account : cases) {
    SCOPED_TRACE("account id: " + account);
    const fs::path server = Fresh("acct" + std::to_string(++n));
    const fs::path trace = scratch_.Path() / ("acct" + std::to_string(n) + ".jsonl");
    const auto rows_before = RegistryRows(server);
    ProcResult r = Carry(server, account, "2026", trace, "ACCT001_2026");
    std::cout << "[ outcome  ] account " << account << ": exit " << r.exit_code << "\n";
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1 || r.exit_code == 2) << r.Describe();
    const ServerState now = InspectServer(server);
    for (const auto& [name, state] : now) EXPECT_EQ(state.integrity, "ok") << name;
    EXPECT_EQ(now.at(kPrevYear), before_.at(kPrevYear));
    if (r.exit_code != 0) {
      EXPECT_EQ(now, before_) << "a refused run changed the server: " << r.Describe();
      continue;
    }
    // A completed run carried the tables and wrote the hostile id only as a
    // value: every registry row of before is still there, unchanged, and the
    // one added row holds the id exactly.
    EXPECT_EQ(now.at(kNewYear), after_.at(kNewYear));
    const auto rows_after = RegistryRows(server);
    for (const auto& row : rows_before) {
      EXPECT_NE(std::find(rows_after.begin(), rows_after.end(), row), rows_after.end())
          << "registry row changed or lost: " << row;
    }
    EXPECT_EQ(rows_after.size(), rows_before.size() + 1);
    auto added = NativeQuery(server / "tqsystem.db",
                             "select count(*) from UA_ACCOUNT_SUB where cAcc_Id = '" +
                                 Doubled(account) + "' and iYear = 2026");
    EXPECT_EQ(added, std::vector<std::string>{"i1"}) << "the id was not stored as written";
    EXPECT_FALSE(RawInTrace(ReadTrace(trace), account))
        << "a statement holds the id outside a quoted literal";
  }
}

TEST_F(Hostile, YearsWithStatementsAfterThemAreRefused) {
  const std::vector<std::string> cases = {
      "2026; delete from tqsystem..UA_ACCOUNT_SUB", "2026 or 1=1", "2026--", "2026'", "20 26",
  };
  int n = 0;
  for (const std::string& year : cases) {
    SCOPED_TRACE("year: " + year);
    const fs::path server = Fresh("year" + std::to_string(++n));
    std::vector<std::string> args = RunArgs(server, "001", year);
    args.push_back("--database");
    args.push_back("ACCT001_2026");
    ProcResult r = RunProgram(args, scratch_.Path());
    EXPECT_TRUE(r.exit_code == 1 || r.exit_code == 2) << r.Describe();
    EXPECT_FALSE(r.out.empty() && r.err.empty()) << "refused without a word";
    EXPECT_EQ(InspectServer(server), before_) << "the refused run changed the server";
  }
}

// Renames account 001's databases and registry rows to `account`, so that
// the databases' names carry what the account id carries.
void RenameAccount(const fs::path& server, const std::string& account) {
  for (const char* year : {"2025", "2026"}) {
    fs::rename(server / ("ACCT001_" + std::string(year) + ".db"),
               server / ("ACCT" + account + "_" + year + ".db"));
  }
  NativeExec(server / "tqsystem.db", "update UA_ACCOUNT_SUB set cAcc_Id = '" + Doubled(account) +
                                         "' where cAcc_Id = '001'");
}

TEST_P(HostileOnEachEngine, DatabaseNamesWithBracketsAndDotsCarryForward) {
  const std::vector<std::string> cases = {"X]..Y", "A]]B", "A..B", "Z]", "O'Q", "年度]..甲"};
  int n = 0;
  for (const std::string& account : cases) {
    SCOPED_TRACE("account (database names ACCT" + account + "_2025/2026)");
    const fs::path server = Fresh("name" + std::to_string(++n));
    RenameAccount(server, account);
    const ServerState renamed = InspectServer(server);
    ProcResult r = Carry(server, account, "2026");
    std::cout << "[ outcome  ] database names ACCT" << account << "_*: exit " << r.exit_code
              << "\n";
    const ServerState now = InspectServer(server);
    for (const auto& [name, state] : now) EXPECT_EQ(state.integrity, "ok") << name;
    // Server states are keyed by the database name in lower case (ASCII).
    std::string lower = account;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string new_year = "acct" + lower + "_2026";
    const std::string prev_year = "acct" + lower + "_2025";
    ASSERT_TRUE(now.count(new_year) && now.count(prev_year)) << "a database vanished";
    EXPECT_EQ(now.at(prev_year), renamed.at(prev_year));
    if (r.exit_code != 0) {
      EXPECT_EQ(r.exit_code, 1) << r.Describe();
      EXPECT_EQ(now, renamed) << "a failed run changed the server: " << r.Describe();
      ADD_FAILURE() << "the carry-forward refused a legal database name: " << r.Describe();
      continue;
    }
    EXPECT_EQ(now.at(new_year).content, after_.at(kNewYear).content)
        << "the new year differs from an ordinary carry-forward's";
    auto closed = NativeQuery(server / "tqsystem.db",
                              "select bClosing from UA_ACCOUNT_SUB where cAcc_Id = '" +
                                  Doubled(account) + "' and iYear = 2025 and cSub_Id = 'HY'");
    EXPECT_EQ(closed, std::vector<std::string>{"i1"}) << "the previous year was not closed";
  }
}

void Hostile::ExpectAddedColumnsCopied(const std::string& case_name,
                                       const std::vector<std::string>& columns) {
  SCOPED_TRACE(case_name);
  const fs::path server = Fresh(case_name);
  for (const char* db : {"ACCT001_2025.db", "ACCT001_2026.db"}) {
    std::string script;
    for (const auto& c : columns) {
      const std::string quoted = QuoteName(c);
      script += "alter table HY_MOMain add column " + quoted + " nvarchar(40);";
      if (std::string(db) == "ACCT001_2025.db") {
        script += "update HY_MOMain set " + quoted + " = '" + Doubled(c) + "' || rowid;";
      }
    }
    NativeExec(server / db, script);
  }
  const ServerState prepared = InspectServer(server);
  ProcResult r = Carry(server);
  const ServerState now = InspectServer(server);
  for (const auto& [name, state] : now) EXPECT_EQ(state.integrity, "ok") << name;
  if (r.exit_code != 0) {
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    EXPECT_EQ(now, prepared) << "a failed run changed the server";
    ADD_FAILURE() << "the carry-forward refused legal column names: " << r.Describe();
    return;
  }
  // Row versions differ by design; compare the added columns only.
  std::string cols;
  for (const auto& c : columns) {
    if (!cols.empty()) cols += ',';
    cols += QuoteName(c);
  }
  const std::string q = "select " + cols + " from HY_MOMain order by 1";
  auto prev = NativeQuery(server / "ACCT001_2025.db", q);
  ASSERT_FALSE(prev.empty());
  EXPECT_EQ(NativeQuery(server / "ACCT001_2026.db", q), prev)
      << "the added columns were not copied value for value";
}

TEST_P(HostileOnEachEngine, ColumnNamesWithBlanksBracketsAndQuotesAreCopied) {
  // Columns that only a quoted name can write.
  ExpectAddedColumnsCopied("columns", {"c d", "e]f", "g'h", "i\"j", "k[l", "m]]..n"});
}

TEST_P(HostileOnEachEngine, ColumnNamesThatOnlySqliteReservesOrThatBeginWithSigilsAreCopied) {
  // Legal Transact-SQL names that SQLite reads as keywords, and names that
  // the server would read as a money literal, a temporary table or a
  // variable unless they are bracketed.
  ExpectAddedColumnsCopied("keyword-columns",
                           {"limit", "using", "isnull", "notnull", "returning", "cast", "raise",
                            "nothing", "autoincrement", "deferrable", "natural", "glob", "temp",
                            "rows", "$m", "#t", "@v", "@@x", "x$y"});
}

TEST_F(Hostile, ServerFolderNamedAfterTheYearIsNotRewritten) {
  // The previous year's connection string is the login's with the year
  // replaced; a folder whose name holds the year must not send the run to
  // another folder.
  const fs::path parent = scratch_.Path() / "books2026";
  fs::create_directory(parent);
  const fs::path server = parent / "server2026";
  CopyServer(pristine_, server);
  ProcResult r = RunProgram(RunArgs(server), scratch_.Path());
  std::cout << "[ outcome  ] server folder " << server << ": exit " << r.exit_code << "\n";
  const ServerState now = InspectServer(server);
  for (const auto& [name, state] : now) EXPECT_EQ(state.integrity, "ok") << name;
  if (r.exit_code == 0) {
    for (const char* db : {kNewYear, kSystem, kWorkflow}) {
      EXPECT_EQ(now.at(db), after_.at(db)) << db;
    }
  } else {
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    EXPECT_EQ(now, before_) << "a failed run changed the server";
  }
  EXPECT_FALSE(fs::exists(scratch_.Path() / "books2025")) << "a folder was created";
}

}  // namespace
}  // namespace tqfault
