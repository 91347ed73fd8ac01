// The embedded server's bulk loader on real files: tables defined through
// the server's translation behave as a session's, values are stored as a
// session stores parameters of the same values, and nothing is kept of a
// load that was not committed.
#include "sqlserver/loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "automation/error.h"
#include "raised_by.h"
#include "sqlserver/server.h"
#include "temp_server.h"

namespace tqtest {
namespace {

using automation::Text;
using automation::Variant;
using Value = sqlserver::DatabaseLoader::Value;

constexpr const char16_t* kDb = u"ACCT001_2025";

class DatabaseLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.CreateDatabase(kDb); }
  TempServer server_;
};

// Each kind of value, loaded and bound through a session as a parameter,
// is stored alike; the table compares texts as the server does and fills
// its row version.
TEST_F(DatabaseLoaderTest, StoresEachValueAsASessionStoresTheSameParameter) {
  const char* definition =
      "create table t (id int not null primary key, v sql_variant null, name nvarchar(20) null, "
      "ts timestamp)";
  const struct Case {
    const char* name;
    Value loaded;
    Variant bound;
  } cases[] = {
      {"integer", std::int64_t{-42}, Variant(std::int64_t{-42})},
      {"double", 12.25, Variant(12.25)},
      {"text", std::string("苏州精密机械加工厂"), Variant(Text(u"苏州精密机械加工厂"))},
      {"empty text", std::string(), Variant(Text())},
      {"null", std::monostate(), Variant::Null()},
  };
  {
    sqlserver::DatabaseLoader db(server_.Dir(), kDb);
    db.Execute(Text(definition));
    sqlserver::DatabaseLoader::Rows rows = db.Insert(u"t", {u"id", u"v", u"name"});
    std::int64_t id = 0;
    for (const Case& c : cases) {
      const Value row[] = {++id, c.loaded, std::string("Name")};
      rows.Add(row);
    }
    db.Commit();
  }
  server_.CreateDatabase(u"bound");
  server_.Execute(u"bound", Text(definition));
  auto session = server_.Open(u"bound");
  std::int64_t id = 0;
  for (const Case& c : cases) {
    session->BindParameters({{Text(u"@id"), Variant(++id), "int"}, {Text(u"@v"), c.bound, ""}});
    session->Execute(u"insert into t (id, v, name) values (@id, @v, N'Name')", 30);
  }
  session->BindParameters({});
  session.reset();
  const std::string read = "select id, typeof(v), quote(v), length(ts) from t order by id";
  EXPECT_EQ(server_.NativeQuery(kDb, read), server_.NativeQuery(u"bound", read));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(server_.NativeQuery(kDb, "select length(ts) from t where id = " +
                                           std::to_string(i + 1)),
              (Rows{{"8"}}))
        << cases[i].name << ": the server fills the row version";
  EXPECT_EQ(server_.Query(kDb, u"select count(*) from t where name = N'name  '").rows[0][0].ToInt64(),
            static_cast<std::int64_t>(std::size(cases)))
      << "texts compare without regard to case or trailing blanks";
}

// What a load refuses, and that a load ended without Commit leaves nothing.
TEST_F(DatabaseLoaderTest, RefusesWhatTheTableRefusesAndKeepsNothingUncommitted) {
  {
    sqlserver::DatabaseLoader db(server_.Dir(), kDb);
    db.Execute(u"create table t (id int not null primary key, name nvarchar(20) null)");
    db.Commit();
  }
  const struct Case {
    const char* name;
    std::function<void(sqlserver::DatabaseLoader&)> call;
    const char* says;
    bool names_database = true;  // the engine's refusals do; the translation's are a session's
  } cases[] = {
      {"a row of too few values",
       [](sqlserver::DatabaseLoader& db) {
         const Value row[] = {std::int64_t{1}};
         db.Insert(u"t", {u"id", u"name"}).Add(row);
       },
       "a row of 1 values for 2 columns"},
      {"a key twice",
       [](sqlserver::DatabaseLoader& db) {
         sqlserver::DatabaseLoader::Rows rows = db.Insert(u"t", {u"id", u"name"});
         const Value row[] = {std::int64_t{1}, std::string("a")};
         rows.Add(row);
         rows.Add(row);
       },
       "UNIQUE constraint failed"},
      {"a missing table",
       [](sqlserver::DatabaseLoader& db) { db.Insert(u"nosuch", {u"id"}); }, "no such table"},
      {"Transact-SQL the server does not take",
       [](sqlserver::DatabaseLoader& db) { db.Execute(u"drop table t"); },
       "unsupported Transact-SQL", false},
  };
  for (const Case& c : cases) {
    sqlserver::DatabaseLoader db(server_.Dir(), kDb);
    const automation::Error e = RaisedBy([&] { c.call(db); });
    EXPECT_NE(e.Description().ToUtf8().find(c.says), std::string::npos)
        << c.name << ": " << e.Description().ToUtf8();
    EXPECT_EQ(e.Description().ToUtf8().find("ACCT001_2025") != std::string::npos,
              c.names_database)
        << c.name << ": " << e.Description().ToUtf8();
  }
  {
    sqlserver::DatabaseLoader db(server_.Dir(), kDb);
    const Value row[] = {std::int64_t{7}, std::string("never committed")};
    db.Insert(u"t", {u"id", u"name"}).Add(row);
    db.ExecuteNative("create table native_only(a)");
  }
  EXPECT_EQ(server_.NativeQuery(kDb, "select count(*) from t"), (Rows{{"0"}}));
  EXPECT_EQ(server_.NativeQuery(kDb, "select count(*) from sqlite_master where name = 'native_only'"),
            (Rows{{"0"}}));
  sqlserver::DatabaseLoader db(server_.Dir(), kDb);
  db.Commit();
  EXPECT_NE(RaisedBy([&] { db.Execute(u"create table u (a int)"); }).Description().ToUtf8().find(
                "committed"),
            std::string::npos);
  EXPECT_THROW(sqlserver::DatabaseLoader(server_.Dir(), u"NoSuchDb"), automation::Error);
}

}  // namespace
}  // namespace tqtest
