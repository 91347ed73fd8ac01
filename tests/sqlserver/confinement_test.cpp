// The embedded server kept inside its folder and its Transact-SQL: the
// trigger store no client can reach, stored definitions recreated only as
// the one CREATE TRIGGER they were, the engine's own names refused like
// unknown ones, and the engine refusing what a view, a trigger, a default
// or a CHECK would reach. Every case is checked against the files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/error.h"
#include "scratch_dir.h"
#include "sqlite_files.h"
#include "temp_server.h"

namespace tqtest {
namespace {

namespace fs = std::filesystem;
using automation::Text;

constexpr char16_t kDb[] = u"ACCT001_2026";
constexpr char kStore[] = "\"tq$disabled_triggers\"";

// The description of the error `f` raises, or "" when it raises none.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.Number(), automation::kErrDatabase) << e.Description();
    return e.Description().ToUtf8();
  }
  return {};
}

class ConfinementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.CreateDatabase(
        kDb,
        "create table t (id int, name nvarchar(20)); create table log (what text);"
        "create table tq_scratch (a int);"
        "create trigger tr after insert on t begin insert into log values ('t ' || new.id); end;");
    server_.CreateDatabase(u"OTHER", "create table s (a int);");
    std::ofstream(Outside()).close();  // an empty file is an empty database
    NativeExec(Outside(), "create table secret (v text); insert into secret values ('kept');");
    session_ = server_.Open(kDb);
  }
  void TearDown() override { session_.reset(); }

  fs::path Db() const { return server_.Dir() / "ACCT001_2026.db"; }
  // A SQLite file of the machine, outside the served folder.
  fs::path Outside() const { return outside_.Path() / "outside.db"; }
  // Where a VACUUM INTO would write.
  fs::path Copy() const { return outside_.Path() / "copy.db"; }

  // Every byte of both folders.
  std::map<std::string, std::map<std::string, std::string>> Files() const {
    return {{"server", FileBytes(server_.Dir())}, {"outside", FileBytes(outside_.Path())}};
  }

  std::string Run(const std::string& tsql) {
    return ErrorOf([&] { session_->Execute(Text::FromUtf8(tsql), 30); });
  }
  std::string Select(const std::string& tsql) {
    return ErrorOf([&] { session_->Query(Text::FromUtf8(tsql), 30); });
  }

  // The three things a script run by the engine could do outside the
  // Transact-SQL: write a file anywhere, attach any SQLite file of the
  // machine and change it, switch a database to a write-ahead log.
  struct Payload {
    const char* name;
    std::string script;
  };
  std::vector<Payload> Payloads() const {
    return {
        {"VACUUM INTO", "VACUUM INTO '" + Copy().string() + "'"},
        {"ATTACH", "ATTACH '" + Outside().string() +
                       "' AS o; UPDATE o.secret SET v = 'changed'; DETACH o"},
        {"WAL", "PRAGMA main.journal_mode = WAL"},
    };
  }
  // None of them happened.
  void ExpectNoEffect(const std::string& row) const {
    EXPECT_FALSE(fs::exists(Copy())) << row;
    EXPECT_EQ(NativeQuery(Outside(), "select v from secret"), std::vector<std::string>{"tkept"})
        << row;
    EXPECT_EQ(NativeQuery(Db(), "pragma journal_mode"), std::vector<std::string>{"tdelete"}) << row;
    EXPECT_FALSE(fs::exists(server_.Dir() / "ACCT001_2026.db-wal")) << row;
  }

  ScratchDir outside_;
  TempServer server_;
  std::unique_ptr<ado::ProviderSession> session_;
};

// A client can make a table of the store's former name and fill it as it
// likes: it is an ordinary table, and enabling triggers never reads it. The
// store's own name it cannot use at all.
TEST_F(ConfinementTest, ClientMadeTablesOfTheStoresNameAreNeverTrusted) {
  struct Case {
    const char* table;    // as the client names it
    const char* refusal;  // what creating it gives ("" when it is made)
  } cases[] = {
      {"tq_disabled_triggers", ""},
      {"[tq$disabled_triggers]", "Invalid object name 'tq$disabled_triggers'."},
      {"ACCT001_2026..[TQ$DISABLED_TRIGGERS]", "Invalid object name 'ACCT001_2026..TQ$DISABLED_TRIGGERS'."},
  };
  for (const Case& c : cases) {
    for (const Payload& p : Payloads()) {
      const std::string row = std::string(c.table) + ", " + p.name;
      EXPECT_EQ(Run(std::string("create table ") + c.table +
                    " (table_name nvarchar(100) not null, trigger_name nvarchar(100) not null, "
                    "definition nvarchar(4000) not null)"),
                c.refusal)
          << row;
      std::string literal;
      for (char ch : "COMMIT; " + p.script + "; BEGIN") literal += ch == '\'' ? "''" : std::string(1, ch);
      EXPECT_EQ(Run(std::string("insert into ") + c.table + " values (N'tq_scratch', N'x', N'" +
                    literal + "')"),
                c.refusal)
          << row;
      EXPECT_EQ(Run("alter table tq_scratch enable trigger all"), "") << row;
      ExpectNoEffect(row);
      // The session goes on, inside the Transact-SQL.
      EXPECT_EQ(Run("insert into t values (1, N'a')"), "") << row;
      server_.Native(kDb, "drop table if exists tq_disabled_triggers;");
    }
  }
  EXPECT_EQ(NativeQuery(Db(), "select count(*) from log"), std::vector<std::string>{"i9"});
}

// Once the server keeps a switched-off trigger, no client statement reads,
// changes or drops what it keeps; the catalog still tells the trigger is
// disabled, and enabling brings it back.
TEST_F(ConfinementTest, TheTriggerStoreIsOutOfEveryClientStatementsReach) {
  ASSERT_EQ(Run("alter table t disable trigger all"), "");
  ASSERT_EQ(NativeQuery(Db(), std::string("select trigger_name from ") + kStore),
            std::vector<std::string>{"ttr"});
  const auto before = Files();
  // Each refusal names the store as the statement wrote it.
  const std::string refused = "Invalid object name 'tq$disabled_triggers'.";
  const char* statements[] = {
      "select * from [tq$disabled_triggers]",
      "select definition from ACCT001_2026.dbo.[tq$disabled_triggers]",
      "select * from t where name in (select definition from [tq$disabled_triggers])",
      "insert into [tq$disabled_triggers] values (N't', N'x', N'create trigger x')",
      "update [tq$disabled_triggers] set definition = N'x'",
      "delete from [tq$disabled_triggers]",
      "create index ix on [tq$disabled_triggers] (trigger_name)",
      "alter table [tq$disabled_triggers] enable trigger all",
  };
  for (const char* sql : statements) {
    EXPECT_EQ(ErrorOf([&] { session_->Query(Text::FromUtf8(sql), 30); }).rfind("Invalid object name '", 0), 0u)
        << sql;
  }
  EXPECT_EQ(Select("select * from [tq$disabled_triggers]"), refused);
  EXPECT_EQ(Files(), before) << "a refused statement changed a file";

  // The catalog reads the store's trigger names, and lists no store.
  auto rows = [&](const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& r : session_->Query(Text::FromUtf8(sql), 30).rows) {
      std::string line;
      for (const auto& v : r) line += (line.empty() ? "" : "|") + (v.IsNull() ? "NULL" : v.ToText().ToUtf8());
      out.push_back(line);
    }
    return out;
  };
  EXPECT_EQ(rows("select name, is_disabled from sys.triggers"), std::vector<std::string>{"tr|1"});
  EXPECT_EQ(rows("select TABLE_NAME from INFORMATION_SCHEMA.TABLES order by TABLE_NAME"),
            (std::vector<std::string>{"log", "t", "tq_scratch"}));
  EXPECT_EQ(rows("select count(*) from INFORMATION_SCHEMA.COLUMNS where TABLE_NAME = "
                 "'tq$disabled_triggers'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(rows("select OBJECT_ID('tq$disabled_triggers'), OBJECT_ID('sqlite_master'), "
                 "OBJECT_ID('t') - OBJECT_ID('t')"),
            std::vector<std::string>{"NULL|NULL|0"});

  ASSERT_EQ(Run("alter table t enable trigger all"), "");
  EXPECT_EQ(rows("select name, is_disabled from sys.triggers"), std::vector<std::string>{"tr|0"});
  EXPECT_EQ(NativeQuery(Db(), "select count(*) from sqlite_master where name = 'tq$disabled_triggers'"),
            std::vector<std::string>{"i0"});
  ASSERT_EQ(Run("insert into t values (7, N'g')"), "");
  EXPECT_EQ(NativeQuery(Db(), "select what from log"), std::vector<std::string>{"tt 7"});
}

// What the store keeps is recreated only as the one CREATE TRIGGER of the
// trigger it was kept for: a definition with a second statement, of another
// kind, of another trigger or table, or a temporary one is refused and
// nothing of it runs. (A file written by other means than the server, or a
// schema text with a second statement after the trigger, can hold these.)
TEST_F(ConfinementTest, AStoredDefinitionIsRecreatedOnlyAsTheOneCreateTriggerItWas) {
  const std::string body = " AFTER INSERT ON t BEGIN INSERT INTO log VALUES ('again'); END";
  struct Case {
    std::string row;
    std::string definition;
  };
  std::vector<Case> cases;
  for (const Payload& p : Payloads()) {
    cases.push_back({p.name, p.script});
    cases.push_back({"a trigger, then " + std::string(p.name), "CREATE TRIGGER tr" + body + "; " + p.script});
  }
  cases.push_back({"another trigger's name", "CREATE TRIGGER tr_other" + body});
  cases.push_back({"another table", "CREATE TRIGGER tr AFTER INSERT ON log BEGIN SELECT 1; END"});
  cases.push_back({"a temporary trigger", "CREATE TEMP TRIGGER tr" + body});
  cases.push_back({"a view", "CREATE VIEW tr AS SELECT * FROM t"});
  cases.push_back({"no statement", " -- nothing"});
  for (const Case& c : cases) {
    ASSERT_EQ(Run("alter table t disable trigger all"), "") << c.row;
    std::string literal;
    for (char ch : c.definition) literal += ch == '\'' ? "''" : std::string(1, ch);
    NativeExec(Db(), std::string("update ") + kStore + " set definition = '" + literal + "'");
    const auto before = Files();
    const std::string error = Run("alter table t enable trigger all");
    EXPECT_EQ(error.rfind("Cannot enable trigger \"tr\" of table \"t\": ", 0), 0u) << c.row << ": " << error;
    ExpectNoEffect(c.row);
    EXPECT_EQ(Files(), before) << c.row;
    EXPECT_EQ(NativeQuery(Db(), "select name from sqlite_master where type in ('trigger', 'view')"),
              std::vector<std::string>{})
        << c.row;
    // Put right as an administrator would, the trigger is enabled again.
    NativeExec(Db(), std::string("update ") + kStore +
                         " set definition = 'CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO "
                         "log VALUES (''t '' || new.id); END'");
    ASSERT_EQ(Run("alter table t enable trigger all"), "") << c.row;
  }
  ASSERT_EQ(Run("insert into t values (3, N'c')"), "");
  EXPECT_EQ(NativeQuery(Db(), "select what from log"), std::vector<std::string>{"tt 3"});

  // A table of the store's name that the server did not make is not used.
  NativeExec(Db(), std::string("create table ") + kStore +
                       " (table_name text, trigger_name text, definition text);"
                       "insert into " + kStore + " values ('t', 'tr', 'VACUUM INTO ''" +
                       Copy().string() + "''');");
  for (const char* sql : {"alter table t enable trigger all", "alter table t disable trigger all",
                          "select name from sys.triggers"}) {
    EXPECT_NE(Select(sql).find("that the server did not create"), std::string::npos) << sql;
  }
  ExpectNoEffect("a store the server did not make");
  EXPECT_EQ(NativeQuery(Db(), "select name from sqlite_master where type = 'trigger'"),
            std::vector<std::string>{"ttr"});
}

// The names of the engine's own tables, table-valued functions and
// functions answer like names the server does not know, wherever they are
// written; the catalog views are the way to the schema.
TEST_F(ConfinementTest, EngineNamesAreRefusedLikeNamesTheServerDoesNotKnow) {
  auto object = [](const char* name) { return "Invalid object name '" + std::string(name) + "'."; };
  auto function = [](const char* name) {
    return "'" + std::string(name) + "' is not a recognized built-in function name.";
  };
  const struct {
    const char* sql;
    std::string error;
  } cases[] = {
      {"select * from pragma_database_list", object("pragma_database_list")},
      {"select file from pragma_database_list()", object("pragma_database_list")},
      {"select * from pragma_compile_options", object("pragma_compile_options")},
      {"select * from PRAGMA_TABLE_INFO('t')", object("PRAGMA_TABLE_INFO")},
      {"select * from sqlite_master", object("sqlite_master")},
      {"select name from [sqlite_schema]", object("sqlite_schema")},
      {"select sql from ACCT001_2026..sqlite_master", object("ACCT001_2026..sqlite_master")},
      {"select name from OTHER.dbo.sqlite_master", object("OTHER.dbo.sqlite_master")},
      {"select * from sqlite_temp_master", object("sqlite_temp_master")},
      {"select * from t where exists (select 1 from sqlite_master)", object("sqlite_master")},
      {"insert into sqlite_sequence values ('t', 1)", object("sqlite_sequence")},
      {"select * from dbstat", object("dbstat")},
      {"select sql from sqlite_stmt", object("sqlite_stmt")},
      {"select value from json_each(N'[1]')", object("json_each")},
      {"select * from json_tree(N'[1]')", object("json_tree")},
      {"select sqlite_version()", function("sqlite_version")},
      {"select SQLITE_SOURCE_ID()", function("SQLITE_SOURCE_ID")},
      {"select sqlite_compileoption_used('ENABLE_FTS5')", function("sqlite_compileoption_used")},
      {"select sqlite_compileoption_get(0)", function("sqlite_compileoption_get")},
      {"select sqlite_offset(id) from t", function("sqlite_offset")},
      {"select [sqlite_version]()", function("sqlite_version")},
      {"select load_extension('/no/such/library')", function("load_extension")},
      {"select fts3_tokenizer('simple')", function("fts3_tokenizer")},
      {"select fts5(null)", function("fts5")},
      {"select readfile('/etc/passwd')", function("readfile")},
      {"select writefile('/tmp/x', 'y')", function("writefile")},
      {"select * from t where name = sqlite_version()", function("sqlite_version")},
  };
  const auto before = Files();
  for (const auto& c : cases) EXPECT_EQ(Select(c.sql), c.error) << c.sql;
  EXPECT_EQ(Files(), before);
  // Names that only begin like them are anyone's.
  EXPECT_EQ(Run("create table sqlitex (pragma int)"), "");
  EXPECT_EQ(Select("select pragma from sqlitex"), "");
}

// The engine refuses the same names where the translation does not look:
// in a view or a trigger already in the file, in a default or a CHECK that
// runs when a row is written. A client cannot make any of them through the
// server (the translation refuses the names), so the engine's check is
// shown on objects the file already holds.
TEST_F(ConfinementTest, ViewsTriggersDefaultsAndChecksReachNoEngineObjectOrFunction) {
  const struct {
    const char* row;
    const char* native;  // the object in the file
    const char* sql;     // the client's statement that reaches it
    const char* error;
  } cases[] = {
      // The untrusted schema refuses a table-valued function in a view or
      // a trigger before the authorizer would.
      {"view of the folder's path", "create view v as select file from pragma_database_list",
       "select * from v", "unsafe use of virtual table \"pragma_database_list\""},
      {"view of the schema", "create view v as select sql from sqlite_master", "select * from v",
       "Invalid object name 'sqlite_master'."},
      {"view of the schema's rowids", "create view v as select rowid from sqlite_schema",
       "select * from v", "Invalid object name 'sqlite_master'."},
      {"view of the engine's version", "create view v as select sqlite_version() as x",
       "select x from v", "'sqlite_version' is not a recognized built-in function name."},
      {"view of the trigger store", "create view v as select * from \"tq$disabled_triggers\"",
       "select * from v", "Invalid object name 'tq$disabled_triggers'."},
      {"trigger body reading the path",
       "create trigger x after insert on log begin insert into t select 0, file from "
       "pragma_database_list; end",
       "insert into log values ('a')", "unsafe use of virtual table \"pragma_database_list\""},
      {"trigger body loading a library",
       "create trigger x after insert on log begin select load_extension('/no/such/lib'); end",
       "insert into log values ('a')",
       "'load_extension' is not a recognized built-in function name."},
      {"trigger body writing the store",
       "create trigger x after insert on log begin insert into \"tq$disabled_triggers\" values "
       "('t', 'y', 'VACUUM INTO ''/tmp/y'''); end",
       "insert into log values ('a')", "Invalid object name 'tq$disabled_triggers'."},
      {"default of the engine's version",
       "create table d (a int, b text default (sqlite_version()))", "insert into d (a) values (1)",
       "'sqlite_version' is not a recognized built-in function name."},
      {"CHECK loading a library",
       "create table d (a text check (load_extension(a) is null))",
       "insert into d values ('/no/such/lib')",
       "'load_extension' is not a recognized built-in function name."},
      {"CHECK of the compile options",
       "create table d (a int check (sqlite_compileoption_used('ENABLE_FTS5') = 0))",
       "insert into d values (1)",
       "'sqlite_compileoption_used' is not a recognized built-in function name."},
  };
  // The trigger store exists for the cases that reach it.
  ASSERT_EQ(Run("alter table t disable trigger all"), "");
  for (const auto& c : cases) {
    server_.Native(kDb, c.native);
    session_ = server_.Open(kDb);  // sees the object
    const auto before = Files();
    EXPECT_EQ(ErrorOf([&] { session_->Query(Text::FromUtf8(c.sql), 30); }), c.error) << c.row;
    EXPECT_EQ(Files(), before) << c.row;
    session_.reset();
    server_.Native(kDb, "drop view if exists v; drop trigger if exists x; drop table if exists d;");
  }
  // Made through the server, the same expressions never reach the engine.
  session_ = server_.Open(kDb);
  const struct {
    const char* sql;
    const char* error;
  } made[] = {
      {"create table d (a int, b nvarchar(40) default (sqlite_version()))",
       "'sqlite_version' is not a recognized built-in function name."},
      {"create table d (a nvarchar(40) check (load_extension(a) is null))",
       "'load_extension' is not a recognized built-in function name."},
      {"create table d (a int, b int generated always as (sqlite_compileoption_used('x')))",
       "'sqlite_compileoption_used' is not a recognized built-in function name."},
      {"create table d (a int, check (exists (select 1 from sqlite_master)))",
       "Invalid object name 'sqlite_master'."},
      {"create index ix on t (id) where sqlite_version() > ''",
       "'sqlite_version' is not a recognized built-in function name."},
  };
  const auto before = Files();
  for (const auto& m : made) EXPECT_EQ(Run(m.sql), m.error) << m.sql;
  EXPECT_EQ(Files(), before);
}

}  // namespace
}  // namespace tqtest
