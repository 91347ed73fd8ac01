// The real tqsqlserver, reached by FreeTDS's tsql on a loopback socket,
// kept inside its folder and its Transact-SQL: a client's table of the
// trigger store's name runs nothing, the engine's own names answer as
// unknown objects and functions with SQL Server's numbers, also where a
// view, a trigger, a default or a CHECK would reach them, and the catalog
// views still answer. Every case is checked against the files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "front_end.h"
#include "scratch_dir.h"
#include "sqlite_files.h"
#include "temp_server.h"

namespace tqtest {
namespace {

namespace fs = std::filesystem;

class TdsConfinementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.CreateDatabase(
        u"ACCT001_2026",
        "create table t (id int, name nvarchar(20)); create table log (what text);"
        "create table tq_scratch (a int);"
        "create trigger tr after insert on t begin insert into log values ('t ' || new.id); end;");
    std::ofstream(Outside()).close();  // an empty file is an empty database
    NativeExec(Outside(), "create table secret (v text); insert into secret values ('kept');");
    front_ = std::make_unique<FrontEnd>(server_.Dir());
  }

  fs::path Db() const { return server_.Dir() / "ACCT001_2026.db"; }
  fs::path Outside() const { return outside_.Path() / "outside.db"; }
  fs::path Copy() const { return outside_.Path() / "copy.db"; }

  std::string Batch(const std::string& sql) { return Tsql(front_->port(), sql + "\ngo\nexit\n"); }

  ScratchDir outside_;
  TempServer server_;
  std::unique_ptr<FrontEnd> front_;
};

// The statements of a client that fills a table of the trigger store's
// former name with scripts and enables the triggers of a table: nothing of
// the scripts runs, and the connection goes on.
TEST_F(TdsConfinementTest, AClientsTriggerStoreRunsNothing) {
  const struct {
    const char* row;
    std::string script;
  } payloads[] = {
      {"VACUUM INTO", "VACUUM INTO ''" + Copy().string() + "''"},
      {"ATTACH", "ATTACH ''" + Outside().string() + "'' AS o; UPDATE o.secret SET v = ''changed''"},
      {"WAL", "PRAGMA main.journal_mode = WAL"},
  };
  for (const auto& p : payloads) {
    const std::string out = Batch(
        "create table tq_disabled_triggers (table_name nvarchar(100) not null, trigger_name "
        "nvarchar(100) not null, definition nvarchar(4000) not null);\n"
        "insert into tq_disabled_triggers values (N'tq_scratch', N'x', N'COMMIT; " +
        p.script +
        "; BEGIN');\n"
        "alter table tq_scratch enable trigger all;\n"
        "select count(*) from tq_disabled_triggers");
    EXPECT_EQ(out.find("Msg "), std::string::npos) << p.row << "\n" << out;
    EXPECT_NE(out.find("\n1\n"), std::string::npos) << p.row << "\n" << out;
    EXPECT_FALSE(fs::exists(Copy())) << p.row;
    EXPECT_EQ(NativeQuery(Outside(), "select v from secret"), std::vector<std::string>{"tkept"})
        << p.row;
    EXPECT_EQ(NativeQuery(Db(), "pragma journal_mode"), std::vector<std::string>{"tdelete"})
        << p.row;
    EXPECT_FALSE(fs::exists(server_.Dir() / "ACCT001_2026.db-wal")) << p.row;
    server_.Native(u"ACCT001_2026", "drop table tq_disabled_triggers;");
  }
  // The store's own name is refused like an unknown object.
  const std::string out = Batch(
      "create table [tq$disabled_triggers] (table_name nvarchar(100), trigger_name "
      "nvarchar(100), definition nvarchar(4000))");
  EXPECT_NE(out.find("Msg 208"), std::string::npos) << out;
  EXPECT_NE(out.find("Invalid object name 'tq$disabled_triggers'."), std::string::npos) << out;
  EXPECT_EQ(NativeQuery(Db(), "select count(*) from sqlite_master where name like 'tq%triggers'"),
            std::vector<std::string>{"i0"});
}

// What showed the engine through, refused with SQL Server's numbers and
// texts for unknown objects (208) and functions (195); the catalog views
// answer what a client may know of the schema.
TEST_F(TdsConfinementTest, TheEngineDoesNotShowThrough) {
  const struct {
    const char* sql;
    const char* error;  // message number and text
  } refused[] = {
      {"select * from pragma_database_list", "Msg 208|Invalid object name 'pragma_database_list'."},
      {"select * from pragma_compile_options", "Msg 208|Invalid object name 'pragma_compile_options'."},
      {"select * from sqlite_master", "Msg 208|Invalid object name 'sqlite_master'."},
      {"select * from ACCT001_2026..sqlite_master",
       "Msg 208|Invalid object name 'ACCT001_2026..sqlite_master'."},
      {"select sqlite_version()", "Msg 195|'sqlite_version' is not a recognized built-in function name."},
      {"select sqlite_source_id()", "Msg 195|'sqlite_source_id' is not a recognized built-in function name."},
      {"select sqlite_compileoption_used('ENABLE_FTS5')",
       "Msg 195|'sqlite_compileoption_used' is not a recognized built-in function name."},
      {"select load_extension('/no/such/library')",
       "Msg 195|'load_extension' is not a recognized built-in function name."},
      {"select no_such_function(1)", "Msg 195|no such function: no_such_function"},
  };
  const std::string folder = fs::canonical(server_.Dir()).string();
  const std::string version = NativeQuery(Outside(), "select sqlite_version()").at(0).substr(1);
  for (const auto& r : refused) {
    const std::string out = Batch(r.sql);
    const std::string error(r.error);
    const std::string number = error.substr(0, error.find('|'));
    EXPECT_NE(out.find(number), std::string::npos) << r.sql << "\n" << out;
    EXPECT_NE(out.find(error.substr(error.find('|') + 1)), std::string::npos) << r.sql << "\n" << out;
    EXPECT_EQ(out.find(folder), std::string::npos) << r.sql << ": the folder shows\n" << out;
    EXPECT_EQ(out.find(version), std::string::npos) << r.sql << ": the version shows\n" << out;
  }
  const std::string out = Batch(
      "alter table t disable trigger all;\n"
      "select TABLE_NAME from INFORMATION_SCHEMA.TABLES order by TABLE_NAME;\n"
      "select name, is_disabled from sys.triggers;\n"
      "select case when OBJECT_ID('t') is null then 'no' else 'yes' end;\n"
      "alter table t enable trigger all;\n"
      "select name, is_disabled from sys.triggers");
  EXPECT_EQ(out.find("Msg "), std::string::npos) << out;
  for (const char* expected : {"\nlog\nt\ntq_scratch\n", "\ntr|1\n", "\nyes\n", "\ntr|0\n"}) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }
}

// The routes by which a client's statement could reach the engine's own
// names without naming them: a view and a trigger already in the file, a
// default and a CHECK of a table in the file, and the same expressions
// (and a generated column) in a table the client makes. Each is refused,
// and the files are as they were.
TEST_F(TdsConfinementTest, ViewsTriggersDefaultsAndChecksReachNoEngineName) {
  const struct {
    const char* row;
    const char* native;  // the object in the file, or "" when the client makes it
    const char* sql;
    const char* error;   // message number and text
  } cases[] = {
      {"view of the schema", "create view v as select sql from sqlite_master", "select * from v",
       "Msg 208|Invalid object name 'sqlite_master'."},
      {"view of the version", "create view v as select sqlite_version() as x", "select x from v",
       "Msg 195|'sqlite_version' is not a recognized built-in function name."},
      {"trigger body loading a library",
       "create trigger x after insert on log begin select load_extension('/no/such/lib'); end",
       "insert into log values ('a')",
       "Msg 195|'load_extension' is not a recognized built-in function name."},
      {"default in the file", "create table d (a int, b text default (sqlite_source_id()))",
       "insert into d (a) values (1)",
       "Msg 195|'sqlite_source_id' is not a recognized built-in function name."},
      {"CHECK in the file", "create table d (a text check (load_extension(a) is null))",
       "insert into d values ('/no/such/lib')",
       "Msg 195|'load_extension' is not a recognized built-in function name."},
      {"default of the client's", "",
       "create table d (a int, b nvarchar(40) default (sqlite_version()))",
       "Msg 195|'sqlite_version' is not a recognized built-in function name."},
      {"CHECK of the client's", "",
       "create table d (a int check (exists (select 1 from pragma_database_list)))",
       "Msg 208|Invalid object name 'pragma_database_list'."},
      {"generated column of the client's", "",
       "create table d (a int, b int generated always as (sqlite_compileoption_used('x')))",
       "Msg 195|'sqlite_compileoption_used' is not a recognized built-in function name."},
  };
  for (const auto& c : cases) {
    if (*c.native) server_.Native(u"ACCT001_2026", c.native);
    const auto before = FileBytes(server_.Dir());
    const std::string out = Batch(c.sql);
    const std::string error(c.error);
    EXPECT_NE(out.find(error.substr(0, error.find('|'))), std::string::npos) << c.row << "\n" << out;
    EXPECT_NE(out.find(error.substr(error.find('|') + 1)), std::string::npos) << c.row << "\n" << out;
    EXPECT_EQ(FileBytes(server_.Dir()), before) << c.row;
    EXPECT_EQ(NativeQuery(Db(), "select count(*) from log"), std::vector<std::string>{"i0"}) << c.row;
    server_.Native(u"ACCT001_2026",
                   "drop view if exists v; drop trigger if exists x; drop table if exists d;");
  }
}

}  // namespace
}  // namespace tqtest
