// The pre-run check of the subsystem registry and workflow updates
// (registry_check.h), through the run's provider.
#include "registry_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "automation/error.h"
#include "automation/text.h"
#include "demo_server.h"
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

// The embedded server's file of a target: there, readable and writable.
std::optional<std::string> CheckFile(const std::filesystem::path& server_dir, const Target& t) {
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
  return std::nullopt;
}

// The spellings of `account` in the registry that equal it only without
// regard to case, when the registry's own comparison tells them apart from
// it; empty otherwise.
std::string OtherSpelling(HostSession& session, const std::string& account) {
  if (session.QueryInt("select count(*) from UA_ACCOUNT_SUB where cAcc_Id = " +
                       NLiteral(account)) > 0)
    return {};
  const ado::ResultSet other = session.Query(
      "select distinct cAcc_Id from UA_ACCOUNT_SUB where upper(cAcc_Id) = upper(" +
      NLiteral(account) + ") order by cAcc_Id");
  std::string spellings;
  for (const auto& row : other.rows)
    spellings += (spellings.empty() ? "" : ", ") + row[0].ToText().ToUtf8();
  return spellings;
}

}  // namespace

std::optional<std::string> CheckRegistryTargets(
    HostDb& db, const std::optional<std::filesystem::path>& server_dir, const std::string& account) {
  for (const Target& t : kTargets) {
    if (server_dir) {
      if (auto problem = CheckFile(*server_dir, t)) return problem;
    }
    try {
      const std::unique_ptr<HostSession> session = db.Open(t.database);
      if (session->QueryInt("select count(*) from INFORMATION_SCHEMA.TABLES where TABLE_NAME = " +
                            NLiteral(t.table) + " and TABLE_TYPE = N'BASE TABLE'") == 0)
        return std::string(t.database) + " has no table " + t.table + Consequence(t);
      // Readable, and writable by this login: a write that changes nothing,
      // undone at once.
      session->QueryInt("select count(*) from " + Bracket(t.table));
      session->Begin();
      session->Execute("delete from " + Bracket(t.table) + " where 1 = 0");
      session->Rollback();
      if (std::string(t.table) == "UA_ACCOUNT_SUB") {
        const std::string spelling = OtherSpelling(*session, account);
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

std::optional<std::string> CheckAccountDatabase(HostDb& db, const std::string& account,
                                                const std::string& year,
                                                const std::string& database) {
  const std::string expected = AccountDatabase(account, std::stoi(year));
  constexpr std::string_view kPrefix = "ACCT";
  const std::string nothing = " Nothing was changed.";
  // ACCT<id>_<year>: whose database it is, by the suite's naming.
  std::optional<std::string> owner;
  if (database.size() > kPrefix.size() + 5 &&
      automation::Text(database.substr(0, kPrefix.size()))
          .EqualsNoCase(automation::Text(kPrefix)) &&
      database[database.size() - 5] == '_')
    owner = database.substr(kPrefix.size(), database.size() - kPrefix.size() - 5);
  // A session of its own, closed at once: the sessions the program keeps
  // are counted against what a server takes.
  const std::unique_ptr<HostSession> registry = db.Open("tqsystem");
  if (registry->QueryInt("select count(*) from UA_ACCOUNT_SUB where cAcc_Id = " +
                         NLiteral(account)) == 0)
    return "Account " + account +
           " is not in the subsystem registry (tqsystem..UA_ACCOUNT_SUB), so " + database +
           " cannot be its database" +
           (owner ? " (by its name it is account " + *owner + "'s)" : "") +
           "; give the account whose database it is." + nothing;
  if (owner && !automation::Text(database).EqualsNoCase(automation::Text(expected)))
    return "The database " + database + " is not account " + account + "'s database of " + year +
           " (that is " + expected + "); by its name it is account " + *owner +
           "'s. Give the account and the database that belong together." + nothing;
  return std::nullopt;
}

RegistryState ReadRegistryState(HostDb& db, const std::string& account, const std::string& year) {
  const std::unique_ptr<HostSession> registry = db.Open("tqsystem");
  const std::string where =
      " from UA_ACCOUNT_SUB where cSub_Id = N'HY' and cAcc_Id = " + NLiteral(account) +
      " and iYear = ";
  RegistryState s;
  s.new_year_row = registry->QueryInt("select count(*)" + where + year) > 0;
  const ado::ResultSet prev =
      registry->Query("select bClosing" + where + std::to_string(std::stoi(year) - 1));
  if (!prev.rows.empty()) s.previous_closed = !prev.rows[0][0].IsNull() && prev.rows[0][0].ToBool();
  return s;
}

}  // namespace cli
