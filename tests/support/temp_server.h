// TempServer: a throw-away embedded server for tests.
//
// Each fixture owns a fresh temporary directory (the server folder) that is
// removed, with every database in it, when the fixture is destroyed. The
// databases are real SQLite files; sessions are opened through the real
// "SQLite" provider, so a test sees exactly what the component sees.
//
//   tqtest::TempServer server;
//   server.CreateDatabase(u"ACCT001_2026", "create table t(a int);");
//   auto session = server.Open(u"ACCT001_2026");
//   session->Execute(u"insert into t values (1)", 30);
//   EXPECT_EQ(server.NativeQuery(u"ACCT001_2026", "select a from t"),
//             (tqtest::Rows{{"1"}}));
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/text.h"
#include "scratch_dir.h"

namespace tqtest {

// Rows of a native query, each value as SQLite's text form; NULL is "NULL"
// and a blob is written as X'hex'.
using Rows = std::vector<std::vector<std::string>>;

class TempServer {
 public:
  // Creates the directory and registers the "SQLite" provider with ADO.
  // The directory, with everything in it, goes when the server does;
  // sessions opened with Open must be destroyed first.
  TempServer();
  TempServer(const TempServer&) = delete;
  TempServer& operator=(const TempServer&) = delete;

  const std::filesystem::path& Dir() const { return dir_.Path(); }

  // Creates database `name` and runs `sqlite_script` (native SQLite, several
  // statements allowed) in it. Raises automation::Error on failure.
  void CreateDatabase(const automation::Text& name, const std::string& sqlite_script = {});
  // Runs a native SQLite script on an existing database.
  void Native(const automation::Text& name, const std::string& sqlite_script) const;
  // Runs one native SQLite query on an existing database.
  Rows NativeQuery(const automation::Text& name, const std::string& sqlite_query) const;

  // "Provider=SQLite;Data Source=<dir>;Initial Catalog=<name>" followed by
  // `extra` (more "key=value" pairs, without a leading ';') when given.
  automation::Text ConnectionString(const automation::Text& name,
                                    const automation::Text& extra = {}) const;
  // Opens a provider session on database `name` (what ADO's Connection
  // opens), with `extra` connection string pairs.
  std::unique_ptr<ado::ProviderSession> Open(const automation::Text& name,
                                             const automation::Text& extra = {}) const;

  // One Transact-SQL statement on a fresh session of `name`; returns the
  // rows affected or the result.
  std::int64_t Execute(const automation::Text& name, const automation::Text& tsql) const;
  ado::ResultSet Query(const automation::Text& name, const automation::Text& tsql) const;

 private:
  ScratchDir dir_;
};

}  // namespace tqtest
