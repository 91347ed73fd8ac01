// carryforward: the suite's year-end carry-forward host for the HY
// subsystem, and the tools around it (a sample server, registration).
//
// Exit status: 0 success, 1 the carry-forward (or the command) failed or was
// refused, 2 the command line was not understood, 3 the carry-forward went
// through but its reconciliation found differences, 4 its commit failed and
// the outcome is unknown, 130 a run interrupted before its commit
// (interrupt.h). `verify` ends with 0 when the years' carried tables match
// and 3 when they do not. A batch of accounts ends with its worst account's
// status (batch_command.h). Each subcommand's help gives its own.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "automation/error.h"
#include "automation/registry.h"
#include "batch_command.h"
#include "console.h"
#include "demo_server.h"
#include "history.h"
#include "json_line.h"
#include "names.h"
#include "registration.h"
#include "run_command.h"
#include "usage/unknown_option.h"
#include "user_settings.h"
#include "verify_command.h"

namespace {

constexpr int kUsage = 2;

// A four-digit fiscal year, 1001..9999 (its previous year has four digits too).
std::string CheckYear(const std::string& text) {
  if (text.size() != 4 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return "the year must be four digits, e.g. 2026 (got '" + text + "')";
  if (std::stoi(text) <= 1000) return "the year must be after 1000 (got '" + text + "')";
  return {};
}

// Names that become part of a database file's name: no path separators, no
// control characters, and Unicode text (the server keeps names as text).
std::string CheckName(const std::string& what, const std::string& text) {
  if (text.empty()) return what + " must not be empty";
  for (unsigned char c : text) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
      return what + " must not contain '/', '\\' or control characters";
  }
  if (!cli::IsUtf8(text)) return what + " '" + cli::Printable(text) + "' is not valid UTF-8";
  return {};
}

// The component derives the previous year's database by replacing the last
// four characters of the new year's name with the year before: a name that
// does not end with its own year would make it carry some other database,
// or the database into itself.
std::string CheckDatabaseYear(const std::string& database, const std::string& year) {
  if (database.ends_with(year)) return {};
  return "the database name '" + database + "' must end with the four digits of the year " + year +
         " (--year)";
}

// What a run's account options say against each other: one account
// (--account), or a batch (--all-accounts, --accounts) with the options
// that go with a batch only; the options of one run that a batch cannot
// take are refused.
std::string CheckBatch(const cli::RunOptions& run, bool is_batch, const cli::BatchOptions& batch) {
  if (!is_batch) {
    if (run.account.empty())
      return "give the account: --account ID, or a batch: --all-accounts or --accounts A,B";
    if (batch.stop_on_error || batch.again)
      return "--stop-on-error and --again go with a batch (--all-accounts or --accounts)";
    return {};
  }
  if (!run.account.empty())
    return "--account does not go with --all-accounts or --accounts (give the accounts there)";
  if (!run.database.empty())
    return "--database does not go with a batch: each account's database is ACCT<ID>_<YYYY>";
  if (!run.trace.empty()) return "--trace does not go with a batch: it names one run's trace";
  return {};
}

// The accounts of --accounts, each checked as --account is.
std::string SplitAccounts(const std::string& list, std::vector<std::string>* accounts) {
  std::size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string id = list.substr(start, comma - start);
    if (std::string problem = CheckName("the account id in --accounts", id); !problem.empty())
      return problem;
    if (std::find(accounts->begin(), accounts->end(), id) == accounts->end())
      accounts->push_back(id);
    start = comma + 1;
  }
  return {};
}

// The run's database password from a file: the one --password-file names,
// else the one CARRYFORWARD_PASSWORD_FILE names; with neither, `password`
// stays unset and the run takes CARRYFORWARD_PASSWORD. Returns why a named
// file cannot serve, or empty.
std::string ReadPassword(const std::string& option_file, std::optional<std::string>* password) {
  std::string file = option_file;
  if (file.empty()) {
    if (const char* named = std::getenv("CARRYFORWARD_PASSWORD_FILE")) file = named;
  }
  if (file.empty()) return {};
  std::string text;
  std::string problem = cli::ReadPasswordFile(file, &text);
  if (problem.empty()) *password = std::move(text);
  return problem;
}

// Whether the command line asks for a JSON result, read from the words
// themselves so that it is known even when the command line is not
// understood.
bool AsksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--json") return true;
  }
  return false;
}

// The result object of a command that ended before it could make one of
// its own: a usage error or an unexpected failure.
void EmitJsonError(const std::string& message, int exit_code) {
  const nlohmann::ordered_json result = {
      {"result", false}, {"error", message}, {"exit_code", exit_code}};
  std::printf("%s\n", cli::JsonLine(result).c_str());
}

// The text of the exception being handled, on one line. Call only inside a
// catch block.
std::string CurrentExceptionText() {
  std::string text;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    text = "out of memory";
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "an unknown error";
  }
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Standard output carries the result: when it could not be written
// completely (a full disk, a closed pipe), the command failed, whatever it
// did before; except where the command changed data (a committed run), whose
// exit status tells what happened to them and so stands, the lost output
// said on standard error. Returns the exit status to end with.
int FinishStandardOutput(int exit_code, bool status_stands) {
  errno = 0;
  std::cout.flush();
  bool written = std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
  int error = errno;
  if (std::fclose(stdout) != 0) {
    if (written) error = errno;
    written = false;
  }
  if (written) return exit_code;
  // The failed write may lie further back than the last call: its errno is
  // then gone.
  std::fprintf(stderr, "carryforward: cannot write the result to standard output%s%s%s.\n",
               error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "",
               status_stands ? "; the exit status tells the outcome of the run" : "");
  return exit_code == 0 && !status_stands ? 1 : exit_code;
}

std::string JoinAccounts(const std::vector<std::string>& accounts) {
  std::string text;
  for (const std::string& a : accounts) text += (text.empty() ? "" : ", ") + a;
  return text;
}

int Demo(const cli::DemoOptions& options) {
  const std::vector<std::string> accounts = cli::DemoAccounts(options);
  cli::Console console;
  std::string last_table;
  auto progress = [&](const std::string& db, const std::string& table, std::int64_t done,
                      std::int64_t total) {
    std::string text =
        "  " + db + "  " + table + "  " + std::to_string(done) + "/" + std::to_string(total);
    if (done >= total) {
      // One line per finished table on a terminal; plain lines elsewhere.
      console.Line(console.Paint("  ✓ ", cli::kGreen) + db + "  " + table + "  " +
                   std::to_string(total) + " rows");
    } else {
      console.Status(text);
    }
  };
  try {
    std::fprintf(stderr,
                 "Creating a sample server in %s (account %s, year %d, about %lld rows)...\n",
                 options.dir.string().c_str(), JoinAccounts(accounts).c_str(), options.year,
                 static_cast<long long>(options.rows));
    cli::CreateDemoServer(options, progress);
  } catch (const automation::Error& e) {
    std::fprintf(stderr, "carryforward demo: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "carryforward demo: %s\n", e.what());
    return 1;
  }
  if (accounts.size() > 1) {
    std::printf("Sample server created in %s: tqsystem, n6workflow and the databases of %d and "
                "%d of the accounts %s (account %s not started for HY).\n",
                std::filesystem::absolute(options.dir).string().c_str(), options.year - 1,
                options.year, JoinAccounts(accounts).c_str(), accounts.back().c_str());
    std::printf("Carry every account forward with:\n  carryforward run --server %s "
                "--all-accounts --year %d\n",
                options.dir.string().c_str(), options.year);
    return 0;
  }
  std::printf("Sample server created in %s: tqsystem, n6workflow, %s, %s.\n",
              std::filesystem::absolute(options.dir).string().c_str(),
              cli::AccountDatabase(options.account, options.year - 1).c_str(),
              cli::AccountDatabase(options.account, options.year).c_str());
  std::printf("Carry it forward with:\n  carryforward run --server %s --account %s --year %d\n",
              options.dir.string().c_str(), options.account.c_str(), options.year);
  return 0;
}

// The registrations in the registry file that point at `library`.
std::vector<automation::ClassRegistration> RegistrationsOf(const std::filesystem::path& library) {
  std::vector<automation::ClassRegistration> out;
  for (auto& reg : automation::ListLibraryClasses())
    if (cli::SameLibrary(reg.library, library)) out.push_back(std::move(reg));
  return out;
}

// What `unregister` says it did: which registrations went and, when they
// pointed at another file than the one named, which.
void ReportUnregistration(const std::filesystem::path& lib, const std::string& registry,
                          const cli::Unregistration& u) {
  const char* gone = u.library_gone ? " (the file no longer exists)" : "";
  if (u.removed.empty()) {
    std::printf("%s%s was not registered in %s; nothing to do.\n", lib.string().c_str(), gone,
                registry.c_str());
    return;
  }
  std::string elsewhere;
  std::string names;
  for (const auto& reg : u.removed) {
    names += (names.empty() ? "" : ", ") + reg.prog_id.ToUtf8();
    if (!cli::SameLibrary(reg.library, lib))
      elsewhere += "\n  " + reg.prog_id.ToUtf8() + " was registered to " + reg.library;
  }
  if (elsewhere.empty()) {
    std::printf("Unregistered %s%s from %s (%s).\n", lib.string().c_str(), gone, registry.c_str(),
                names.c_str());
  } else {
    std::printf("Removed %s from %s; not every one pointed at %s:%s\n", names.c_str(),
                registry.c_str(), lib.string().c_str(), elsewhere.c_str());
  }
}

int Register(const std::string& library, bool unregister) {
  std::filesystem::path lib = std::filesystem::absolute(
      library.empty() ? cli::DefaultLibrary() : std::filesystem::path(library));
  try {
    const std::string registry = automation::RegistryFilePath();
    if (unregister) {
      ReportUnregistration(lib, registry, cli::UnregisterLibrary(lib));
      return 0;
    }
    const auto before = automation::ListLibraryClasses();
    cli::RegisterLibrary(lib);
    bool renewed = false;
    for (const auto& reg : RegistrationsOf(lib)) {
      for (const auto& old : before) renewed = renewed || old.clsid == reg.clsid;
    }
    if (renewed)
      std::printf("%s was already registered in %s; the registration was renewed.\n",
                  lib.string().c_str(), registry.c_str());
    else
      std::printf("Registered %s in %s.\n", lib.string().c_str(), registry.c_str());
  } catch (const automation::Error& e) {
    std::fprintf(stderr, "carryforward %s: %s\n", unregister ? "unregister" : "register", e.what());
    return 1;
  }
  return 0;
}

int Main(int argc, char** argv, bool json, bool* status_stands) {
  CLI::App app{
      "Year-end carry-forward of the operation-outsourcing subsystem (HY): carries an account's "
      "HY documents from the previous fiscal year's database into the new year's."};
  app.require_subcommand(1);
  app.set_version_flag("--version", "carryforward " TQ_VERSION, "Print the program's version");
  // Every subcommand's options in one text: what the man page is made from.
  app.set_help_all_flag("--help-all", "Print the help of every subcommand and exit");
  // Each subcommand's help ends with its own exit status; the program's
  // help (and --help-all, what the man page is made from) with all of them.
  const std::string run_status =
      "Exit status: 0 success, 1 the carry-forward failed or was refused, 2 "
      "usage error, 3 committed but the reconciliation found differences (or the registry's "
      "row of the previous year was not closed), 4 the commit failed and its outcome is "
      "unknown (check the registry, or run again), 130 interrupted before the commit (nothing "
      "changed). A committed run keeps its status when its output cannot be written. A batch "
      "(--all-accounts, --accounts) ends with 0 when every account it carried was committed and "
      "reconciled (accounts skipped with a note count as such), else with its worst account's "
      "status in the order 4, 3, 130, 1; with 130 whenever an interrupt stopped it, also one "
      "that came once an account's commit had begun (that account is committed, its "
      "reconciliation left out); with 1 when it was refused before its first account.";
  const std::string verify_status =
      "Exit status: 0 the years' carried tables match, 1 they could not be read (or the options "
      "name no account's databases), 2 usage error, 3 they do not match.";
  const std::string history_status =
      "Exit status: 0 listed (also when no record is kept), 2 usage error.";
  const std::string history_show_status =
      "Exit status: 0 printed, 1 there is no record of that id, 2 usage error.";
  const std::string password_environment =
      "CARRYFORWARD_PASSWORD (database password), CARRYFORWARD_PASSWORD_FILE (a file that holds "
      "it)";
  const std::string history_environment =
      "XDG_STATE_HOME (the history of runs: $XDG_STATE_HOME/tqhyjz/runs, default "
      "~/.local/state/tqhyjz/runs)";
  app.footer(
      "Of run: " + run_status + "\nOf verify: " + verify_status + "\nOf history: " +
      history_status + " Of history show: " + history_show_status +
      "\nOf demo, register and unregister: 0 done, 1 it could not be done, 2 usage error.\n"
      "Environment: " + password_environment + ", TQ_AUTOMATION_REGISTRY (registry file), " +
      history_environment + ", LC_ALL, LC_MESSAGES, LANG (language of the messages), NO_COLOR "
      "(no colour), TERM (dumb: no escape sequences).");

  cli::RunOptions run;
  std::string language;
  int lock_timeout = -1;
  CLI::App* run_cmd = app.add_subcommand("run", "Carry an account's HY documents into a new year.");
  CLI::Option* server_opt =
      run_cmd->add_option("--server", run.server,
                          "Server folder of the embedded server (one <database>.db file per "
                          "database)");
  CLI::Option* connection_opt = run_cmd->add_option(
      "--connection", run.connection,
      "ADO connection string of the new year's database on a SQL Server, e.g. "
      "\"Provider=SQLOLEDB;Data Source=HOST,PORT;Initial Catalog=ACCT001_2026;User ID=sa\" "
      "(the password comes from --password-file, else CARRYFORWARD_PASSWORD_FILE, else "
      "CARRYFORWARD_PASSWORD)");
  server_opt->excludes(connection_opt);
  connection_opt->excludes(server_opt);
  run_cmd->add_option("--account", run.account,
                      "Account id, e.g. 001 (or a batch: --all-accounts, --accounts)");
  cli::BatchOptions batch;
  bool all_accounts = false;
  std::string accounts_list;
  run_cmd->add_flag("--all-accounts", all_accounts,
                    "Carry every account of the server, one after the other, each in its own "
                    "transaction: those of the subsystem registry (and, on the embedded server, of "
                    "its ACCT<ID>_<YYYY> databases) whose two years' databases exist");
  run_cmd->add_option("--accounts", accounts_list,
                      "Carry these accounts as a batch, e.g. 001,003 (comma-separated)");
  run_cmd->add_flag("--stop-on-error", batch.stop_on_error,
                    "In a batch: stop at the first account that does not end with 0 (the others "
                    "are not run)");
  run_cmd->add_flag("--again", batch.again,
                    "In a batch: carry anew the accounts already carried (registry closed and "
                    "reconciliation matching), which are otherwise skipped with a note");
  run_cmd->add_option("--year", run.year, "The new fiscal year (four digits), e.g. 2026")
      ->required();
  run_cmd->add_option("--database", run.database,
                      "The new year's database, ending with the year's four digits (default "
                      "ACCT<ID>_<YYYY>)");
  run_cmd
      ->add_option("--language", language,
                   "Language of the messages (default: the user's locale, the first of "
                   "LC_ALL, LC_MESSAGES and LANG that is set: en* gives en-US, any other zh-CN)")
      ->check(CLI::IsMember({"zh-CN", "en-US"}));
  // The one help of --password-file, which run and verify both take.
  constexpr char kPasswordFileHelp[] =
      "Read the database password from the first line of FILE, which only its owner may read "
      "(default: CARRYFORWARD_PASSWORD_FILE, else the password in CARRYFORWARD_PASSWORD)";
  std::string password_file;
  run_cmd->add_option("--password-file", password_file, kPasswordFileHelp);
  run_cmd->add_flag("--dry-run", run.dry_run,
                    "Run everything inside the transaction, then roll it back");
  run_cmd->add_flag("--no-reconcile", run.no_reconcile,
                    "Leave out the reconciliation after the run");
  run_cmd->add_option("--trace", run.trace,
                      "Write a JSON-lines trace of every database operation to FILE");
  run_cmd->add_flag("--json", run.json,
                    "Print a machine-readable result on standard output, nothing else (a batch: "
                    "one JSON object per line, one per account, then the summary)");
  run_cmd->add_flag("--yes,-y", run.yes, "Run unattended: no questions, message boxes do not wait");
  run_cmd->footer(run_status + "\nEnvironment: " + password_environment +
                  ", TQ_AUTOMATION_REGISTRY (registry file), " + history_environment +
                  ", LC_ALL, LC_MESSAGES, LANG (language of the messages), NO_COLOR (no colour), "
                  "TERM (dumb: no escape sequences).");
  run_cmd
      ->add_option(
          "--lock-timeout", lock_timeout,
          "Seconds to wait for another process's lock on a database (default: the server's "
          "own, 30 on the embedded server and through tqsqlserver; through tqsqlserver the "
          "login waits as tqsqlserver's own --lock-timeout says)")
      ->check(CLI::Range(0, 3600));

  cli::HistoryOptions history;
  CLI::App* history_cmd = app.add_subcommand(
      "history", "List the kept records of past runs, newest first (one line each).");
  history_cmd->add_option("--account", history.account, "Only the runs of this account");
  history_cmd->add_option("--year", history.year, "Only the runs into this fiscal year");
  CLI::Option* history_server = history_cmd->add_option(
      "--server", history.server, "Only the runs on this folder of the embedded server");
  CLI::Option* history_connection = history_cmd->add_option(
      "--connection", history.connection,
      "Only the runs on the server of this connection string (its Data Source)");
  history_server->excludes(history_connection);
  history_connection->excludes(history_server);
  history_cmd->add_flag("--json", history.json,
                        "Print the list as JSON, one object per record and line");
  CLI::App* history_show_cmd =
      history_cmd->add_subcommand("show", "Print the record of one run.");
  history_show_cmd->add_option("ID", history.show, "The run's id, as the list gives it")
      ->required();
  history_show_cmd->add_flag("--json", history.json, "Print the record as one line of JSON");
  history_cmd->footer(history_status + "\nEnvironment: " + history_environment + ".");
  history_show_cmd->footer(history_show_status + "\nEnvironment: " + history_environment + ".");

  cli::RunOptions verify;
  CLI::App* verify_cmd = app.add_subcommand(
      "verify",
      "Compare, now and reading only, the carried tables of an account's new year with its "
      "previous year: exit 0 when they hold the same rows, 3 when not.");
  CLI::Option* verify_server =
      verify_cmd->add_option("--server", verify.server, "Server folder of the embedded server");
  CLI::Option* verify_connection = verify_cmd->add_option(
      "--connection", verify.connection,
      "ADO connection string of the new year's database on a SQL Server (the password comes "
      "from --password-file, else CARRYFORWARD_PASSWORD_FILE, else CARRYFORWARD_PASSWORD)");
  verify_server->excludes(verify_connection);
  verify_connection->excludes(verify_server);
  verify_cmd->add_option("--account", verify.account, "Account id, e.g. 001")->required();
  verify_cmd->add_option("--year", verify.year, "The new fiscal year (four digits)")->required();
  verify_cmd->add_option("--database", verify.database,
                         "The new year's database (default ACCT<ID>_<YYYY>)");
  std::string verify_password_file;
  verify_cmd->add_option("--password-file", verify_password_file, kPasswordFileHelp);
  verify_cmd->add_flag("--json", verify.json, "Print a machine-readable result");
  verify_cmd->footer(verify_status + "\nEnvironment: " + password_environment + ", " +
                     history_environment + ", NO_COLOR (no colour), TERM (dumb: no escape "
                     "sequences).");

  cli::DemoOptions demo;
  std::string demo_year = std::to_string(demo.year);
  std::string demo_dir;
  CLI::App* demo_cmd =
      app.add_subcommand("demo", "Create a sample server to try a carry-forward on.");
  demo_cmd->add_option("DIR", demo_dir, "Folder to create (must not exist, or be empty)")
      ->required();
  demo_cmd->add_option("--account", demo.account, "Account id (default 001)");
  demo_cmd->add_option("--year", demo_year, "The new fiscal year (default 2026)");
  demo_cmd->footer(
      "Exit status: 0 the sample server was created, 1 it could not be, 2 usage error.");
  demo_cmd
      ->add_option("--rows", demo.rows,
                   "Rows of the previous year's documents, about (default 1000)")
      ->check(CLI::Range(static_cast<std::int64_t>(1), static_cast<std::int64_t>(100000000)));
  demo_cmd
      ->add_option("--accounts", demo.accounts,
                   "Accounts to create (default 1): --account and the numbers after it, of "
                   "different sizes, the last one not started for HY, to try run --all-accounts on")
      ->check(CLI::Range(1, 999));

  std::string reg_library;
  CLI::App* reg_cmd =
      app.add_subcommand("register", "Register the component's library, as an installer does.");
  reg_cmd->add_option("LIBRARY", reg_library,
                      "The library (default: the one built beside this program)");
  reg_cmd->footer(
      "Exit status: 0 registered (or the registration renewed), 1 it could not be, 2 usage "
      "error.\nEnvironment: TQ_AUTOMATION_REGISTRY (registry file).");
  std::string unreg_library;
  CLI::App* unreg_cmd = app.add_subcommand("unregister", "Unregister the component's library.");
  unreg_cmd->add_option("LIBRARY", unreg_library,
                        "The library (default: the one built beside this program)");
  unreg_cmd->footer(
      "Exit status: 0 unregistered (or nothing was registered), 1 it could not be, 2 usage "
      "error.\nEnvironment: TQ_AUTOMATION_REGISTRY (registry file).");

  try {
    app.parse(argc, argv);
    std::string problem;
    cli::RunOptions* target = *run_cmd ? &run : *verify_cmd ? &verify : nullptr;
    const bool is_batch = *run_cmd && (all_accounts || !accounts_list.empty());
    if (target) {
      problem = CheckYear(target->year);
      if (*run_cmd) problem = problem.empty() ? CheckBatch(run, is_batch, batch) : problem;
      if (problem.empty() && is_batch) problem = SplitAccounts(accounts_list, &batch.accounts);
      if (problem.empty() && !is_batch)
        problem = CheckName("the account id", target->account);
      if (problem.empty() && target->server.empty() && target->connection.empty())
        problem = "give the server: --server DIR (the embedded server) or --connection TEXT";
      if (problem.empty() && !target->connection.empty() && !target->database.empty())
        problem = "--database does not go with --connection: the connection string's Initial "
                  "Catalog names the new year's database";
      if (problem.empty() && !target->database.empty()) {
        problem = CheckName("the database name", target->database);
        if (problem.empty()) problem = CheckDatabaseYear(target->database, target->year);
      }
    } else if (*demo_cmd) {
      problem = CheckYear(demo_year);
      if (problem.empty()) problem = CheckName("the account id", demo.account);
      if (problem.empty() && cli::DemoAccounts(demo).empty())
        problem = "--accounts needs a numeric --account to count from (got '" + demo.account + "')";
    }
    // verify takes its password exactly as run does.
    if (problem.empty() && target) {
      problem = ReadPassword(*run_cmd ? password_file : verify_password_file, &target->password);
    }
    if (!problem.empty()) throw CLI::ValidationError(problem);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // An option nobody knows is the reason, even when the parser stopped
    // first at what it then found missing (a subcommand, a required option).
    const std::string unknown = usage::FirstUnknownOption(app);
    if (!unknown.empty()) {
      std::fputs(usage::UnknownOptionText("carryforward", unknown).c_str(), stderr);
      if (json) EmitJsonError("unrecognized option " + unknown, kUsage);
      return kUsage;
    }
    app.exit(e);
    if (json) EmitJsonError(e.what(), kUsage);
    return kUsage;
  }

  if (*run_cmd) {
    run.language = language.empty() ? cli::LocaleLanguage() : language;
    if (lock_timeout >= 0) run.lock_timeout = lock_timeout;
    if (all_accounts || !accounts_list.empty()) {
      batch.run = run;
      const cli::RunExit exit = cli::BatchCommand(batch);
      *status_stands = exit.data_changed;
      return exit.status;
    }
    const cli::RunExit exit = cli::RunCommand(run);
    *status_stands = exit.data_changed;
    return exit.status;
  }
  if (*history_cmd) return cli::HistoryCommand(history);
  if (*verify_cmd) return cli::VerifyCommand(verify);
  if (*demo_cmd) {
    demo.dir = demo_dir;
    demo.year = std::stoi(demo_year);
    return Demo(demo);
  }
  if (*reg_cmd) return Register(reg_library, false);
  return Register(unreg_library, true);
}

}  // namespace

// Every exception that reaches this point ends the program with one line
// and exit status 1 (and a JSON result when one was asked for), never with
// an abort.
int main(int argc, char** argv) {
  const bool json = AsksForJson(argc, argv);
  int code = 1;
  bool status_stands = false;
  try {
    code = Main(argc, argv, json, &status_stands);
  } catch (...) {
    const std::string text = CurrentExceptionText();
    std::fprintf(stderr, "carryforward: unexpected error: %s\n", text.c_str());
    if (json) EmitJsonError("unexpected error: " + text, 1);
    code = 1;
  }
  return FinishStandardOutput(code, status_stands);
}
