// The pre-run check of the subsystem registry and workflow updates
// (registry_check.h), read directly from the server's files.
#include "registry_check.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "automation/error.h"
#include "automation/text.h"
#include "native_db.h"
#include "sqlserver/server.h"

namespace cli {

namespace {

struct Target {
  const char* database;
  const char* table;
  const char* purpose;  // what the run writes there
};

constexpr Target kTargets[] = {
    {"tqsystem", "UA_ACCOUNT_SUB", "the subsystem registry"},
    {"n6workflow", "UpdateAccountInfo", "the workflow table"},
};

std::string Consequence(const Target& t) {
  return std::string(": the run could not update ") + t.purpose + " (" + t.database + ".." +
         t.table + "). Nothing was changed.";
}

// The spellings of `account` in the registry that equal it only without
// regard to case, when the registry's own comparison tells them apart from
// it; empty otherwise.
std::string OtherSpelling(NativeDb& db, const std::string& account) {
  NativeStatement same = db.Prepare("select count(*) from UA_ACCOUNT_SUB where cAcc_Id = ?1");
  same.Bind(1, std::string_view(account));
  if (same.Step() && same.Int(0) > 0) return {};
  NativeStatement other = db.Prepare(
      "select distinct cAcc_Id from UA_ACCOUNT_SUB where cAcc_Id = ?1 collate nocase order by 1");
  other.Bind(1, std::string_view(account));
  std::string spellings;
  while (other.Step()) spellings += (spellings.empty() ? "" : ", ") + std::string(other.TextAt(0));
  return spellings;
}

}  // namespace

std::optional<std::string> CheckRegistryTargets(const std::filesystem::path& server_dir,
                                                const std::string& account, int busy_ms) {
  for (const Target& t : kTargets) {
    std::filesystem::path file;
    try {
      file = sqlserver::DatabasePath(server_dir, automation::Text(t.database));
    } catch (const automation::Error&) {
      return "There is no database " + std::string(t.database) + " in the server folder " +
             server_dir.string() + Consequence(t);
    }
    const std::string name = file.filename().string();
    if (access(file.c_str(), R_OK) != 0)
      return name + " cannot be read (" + std::strerror(errno) + ")" + Consequence(t);
    if (access(file.c_str(), W_OK) != 0)
      return name + " cannot be written (" + std::strerror(errno) + ")" + Consequence(t);
    try {
      NativeDb db(file, NativeDb::Mode::kReadWrite, busy_ms);
      if (sqlite3_db_readonly(db.Handle(), "main") == 1)
        return name + " cannot be written (the database opens read-only)" + Consequence(t);
      if (db.QueryInt("select count(*) from sqlite_master where type='table' and name=" +
                      QuoteSqliteText(t.table) + " collate nocase") == 0)
        return std::string(t.database) + " has no table " + t.table + Consequence(t);
      db.QueryInt("select count(*) from " + QuoteSqliteName(t.table));
      if (std::string(t.table) == "UA_ACCOUNT_SUB") {
        const std::string spelling = OtherSpelling(db, account);
        if (!spelling.empty())
          return "The subsystem registry (tqsystem..UA_ACCOUNT_SUB) holds the account as " +
                 spelling + ", not " + account +
                 ", and compares account ids with regard to case: the run would add a registry "
                 "row of its own and close none. Run with --account " +
                 spelling.substr(0, spelling.find(',')) + ". Nothing was changed.";
      }
    } catch (const automation::Error& e) {
      return std::string(e.what()) + Consequence(t);
    }
  }
  return std::nullopt;
}

}  // namespace cli
