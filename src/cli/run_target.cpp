// The check of where a run goes (run_phases.h): the databases' names, the
// server folder or the connection string given, and the recovery of what
// an interrupted earlier run left on the embedded server.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/error.h"
#include "names.h"
#include "run_phases.h"
#include "sqlserver/server.h"
#include "trace_file.h"

namespace cli::detail {

namespace {

using automation::Text;

std::filesystem::path CheckServerFolder(const std::string& server) {
  namespace fs = std::filesystem;
  // The server names its databases, and the component its connections, as
  // Unicode text: a path of other bytes could not be named to it.
  if (!IsUtf8(server))
    throw Refusal{"The server folder's path " + Printable(server) +
                  " is not valid UTF-8 (\\xNN shows the bytes that are not); rename the folder "
                  "or reach it through a path that is."};
  std::error_code ec;
  fs::path dir = fs::absolute(server, ec);
  if (ec) throw Refusal{"The server folder " + server + " cannot be found: " + ec.message() + "."};
  if (!fs::exists(dir, ec)) throw Refusal{"The server folder " + dir.string() + " does not exist."};
  if (!fs::is_directory(dir, ec))
    throw Refusal{"The server folder " + dir.string() + " is not a folder."};
  if (access(dir.c_str(), R_OK | X_OK) != 0)
    throw Refusal{"The server folder " + dir.string() + " cannot be read (permission denied)."};
  return dir;
}

// The databases of a folder for a message: all of them when they are few,
// else the first few and the count.
std::string DescribeDatabases(const std::vector<Text>& databases) {
  constexpr std::size_t kShown = 10;
  if (databases.empty()) return " The folder holds no database.";
  std::string names;
  for (std::size_t i = 0; i < databases.size() && i < kShown; ++i)
    names += (i == 0 ? "" : ", ") + databases[i].ToUtf8();
  if (databases.size() <= kShown) return " It holds: " + names + ".";
  return " It holds " + Thousands(static_cast<std::int64_t>(databases.size())) +
         " databases, the first " + std::to_string(kShown) + ": " + names + ", ...";
}

std::filesystem::path FindDatabase(const std::filesystem::path& dir, const std::string& name,
                                   const std::string& what) {
  try {
    return sqlserver::DatabasePath(dir, Text(name));
  } catch (const automation::Error& e) {
    std::vector<Text> known;
    try {
      known = sqlserver::ListDatabases(dir);
    } catch (const automation::Error&) {
    }
    // The database is there but cannot be used (its file is another
    // database's too, say): the server's own reason.
    for (const Text& db : known)
      if (db.EqualsNoCase(Text(name))) throw Refusal{e.what()};
    std::string message =
        "There is no " + what + " " + name + " in the server folder " + dir.string() + ".";
    // The same letters, composed in one name and decomposed in the other:
    // the user cannot see the difference, so it is named.
    for (const Text& db : known) {
      if (!DifferOnlyInNormalisation(db.ToUtf8(), name)) continue;
      throw Refusal{message + " The folder holds " + db.ToUtf8() + ", whose name differs from " +
                    name +
                    " only in its Unicode normalisation (composed against decomposed letters, "
                    "NFC against NFD); give the name as the folder spells it, or rename the "
                    "file."};
    }
    throw Refusal{message + DescribeDatabases(known)};
  }
}

// A connection string given on the command line: it names the provider and
// the new year's database, and holds no password (which would show in the
// process list).
void CheckGivenConnection(const ado::ConnectionString& cs, const std::string& year) {
  for (const auto& [key, value] : cs.Pairs()) {
    if (ado::IsSecretKey(key))
      throw Refusal{
          "The connection string holds a password; it would show in the process list. Give it "
          "in a file (--password-file) or in the environment variable CARRYFORWARD_PASSWORD "
          "instead. Nothing was changed."};
  }
  if (cs.Get(u"Provider").value_or(Text()).IsEmpty())
    throw Refusal{"The connection string names no Provider (for SQL Server: Provider=SQLOLEDB)."};
  const std::string catalog = cs.Get(u"Initial Catalog").value_or(Text()).ToUtf8();
  if (catalog.empty())
    throw Refusal{"The connection string names no Initial Catalog (the new year's database)."};
  if (!catalog.ends_with(year))
    throw Refusal{"The connection string's Initial Catalog '" + catalog +
                  "' must end with the four digits of the year " + year +
                  ": the run derives the previous year's database from it."};
}

// Before anything is registered or asked: the trace replaces its file.
void CheckTraceFile(const RunOptions& o, const std::filesystem::path& server_dir) {
  if (o.trace.empty()) return;
  if (std::string problem = TraceFileProblem(o.trace, server_dir); !problem.empty())
    throw Refusal{problem + " Nothing was changed."};
}

// The embedded server's login connection string, from its folder (which
// `dir` becomes) and the new year's database; after the recovery, when
// `recover`.
std::string EmbeddedConnection(const RunOptions& o, RunResult& r, const TerminalReport& terminal,
                               std::optional<std::filesystem::path>* dir, bool recover) {
  *dir = CheckServerFolder(o.server);
  CheckTraceFile(o, **dir);
  FindDatabase(**dir, r.new_db, "database");
  FindDatabase(**dir, r.prev_db, "previous-year database");
  // The component names the previous year's database by replacing the
  // new year's name everywhere in the connection string; in the folder's
  // path too, which would send it to another folder.
  if ((*dir)->string().find(r.new_db) != std::string::npos)
    throw Refusal{"The server folder's path " + (*dir)->string() +
                  " contains the database name " + r.new_db +
                  "; move the server to a folder whose path does not."};
  const auto source = ConnectionValue((*dir)->string());
  const auto catalog = ConnectionValue(r.new_db);
  if (!source || !catalog)
    throw Refusal{
        "The server folder's path and the database name must not hold both kinds of "
        "quotes (\" and ')."};
  if (recover) try {
      r.recovered = sqlserver::RecoverInterruptedTransactions(**dir);
    } catch (const automation::Error& e) {
      throw Refusal{std::string("Cannot recover from an interrupted earlier run: ") + e.what()};
    }
  terminal.Recovery(r);
  return "Provider=SQLite;Data Source=" + *source + ";Initial Catalog=" + *catalog;
}

// The connection string given on the command line, once checked.
std::string GivenConnection(const RunOptions& o, const RunResult& r) {
  const ado::ConnectionString given = ado::ConnectionString::Parse(Text(o.connection));
  CheckGivenConnection(given, o.year);
  CheckTraceFile(o, std::filesystem::path());
  // The component derives the previous year's name by replacing the new
  // year's everywhere in the connection string: elsewhere too, it would
  // change another key.
  if (o.connection.find(r.new_db) != o.connection.rfind(r.new_db))
    throw Refusal{"The connection string names " + r.new_db +
                  " outside its Initial Catalog too; the run would change that as well when "
                  "it derives the previous year's database. Nothing was changed."};
  return o.connection;
}

}  // namespace

std::string CheckServer(const RunOptions& o, RunResult& r, const TerminalReport& terminal,
                        std::optional<std::filesystem::path>* dir, bool recover) {
  std::string cs = o.connection.empty() ? EmbeddedConnection(o, r, terminal, dir, recover)
                                        : GivenConnection(o, r);
  if (o.lock_timeout) cs += ";Lock Timeout=" + std::to_string(*o.lock_timeout);
  return cs;
}

void NameDatabases(const RunOptions& o, RunResult& r) {
  if (o.connection.empty()) {
    r.new_db = o.database.empty() ? "ACCT" + o.account + "_" + o.year : o.database;
  } else {
    try {
      r.new_db = ado::ConnectionString::Parse(Text(o.connection))
                     .Get(u"Initial Catalog")
                     .value_or(Text())
                     .ToUtf8();
    } catch (const automation::Error& e) {
      throw Refusal{std::string("The connection string cannot be read: ") + e.what() +
                    ". Nothing was changed."};
    }
  }
  // The previous-year database as the component derives it: the login
  // database's name with its last four characters replaced by the year
  // before.
  if (r.new_db.size() >= 4)
    r.prev_db = r.new_db.substr(0, r.new_db.size() - 4) + PreviousYear(o.year);
}

}  // namespace cli::detail
