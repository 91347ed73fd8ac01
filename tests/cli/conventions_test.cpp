// What `carryforward` shares with the other command-line tools of a Debian
// system: its version, its words for a command line it does not
// understand, the help of each subcommand, a password read from a private
// file, the language of the user's locale, a dumb terminal, and a JSON
// result that says which program made it and when.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "front_end_process.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kVersionLine[] = "carryforward " TQ_VERSION;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Conventions : public ::testing::Test {
 protected:
  fs::path Server() const { return tmp_.Path() / "server"; }
  // The program's environment without a password, with `extra` over it.
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = tqtest::ProgramEnv(tmp_.Path());
    env.push_back("NO_COLOR=1");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  Outcome Cf(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
    return RunProgram(args, Env(env));
  }
  void MakeDemo() const {
    const Outcome o = Cf({"demo", Server().string(), "--rows", "60"});
    ASSERT_EQ(o.exit_code, 0) << o.Describe();
  }
  // A file holding `text`, with permissions `mode`.
  fs::path PasswordFile(const std::string& name, const std::string& text, mode_t mode) const {
    const fs::path path = tmp_.Path() / name;
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }

  TempDir tmp_;
};

TEST_F(Conventions, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* text;    // in standard output and error together
    const char* absent;  // nowhere in them (nullptr: no such check)
  };
  const Case cases[] = {
      {{"--version"}, 0, kVersionLine, nullptr},
      {{"--help"}, 0, "--version", nullptr},
      // An unknown option is named as such, wherever it stands.
      {{"--bogus"}, 2, "unrecognized option --bogus", "subcommand is required"},
      {{"--bogus", "run"}, 2, "unrecognized option --bogus", nullptr},
      {{"run", "--bogus"}, 2, "unrecognized option --bogus", "is required"},
      {{"demo", "x", "-z"}, 2, "unrecognized option -z", nullptr},
      // Each subcommand's help tells its own exit codes.
      {{"demo", "--help"}, 0, "0 the sample server was created", "reconciliation"},
      {{"register", "--help"}, 0, "0 registered", "reconciliation"},
      {{"unregister", "--help"}, 0, "0 unregistered", "reconciliation"},
      {{"run", "--help"}, 0, "3 committed but the reconciliation", nullptr},
      {{"run", "--help"}, 0, "--password-file", nullptr},
      {{"verify", "--help"}, 0, "--password-file", nullptr},
      {{"run", "--help"}, 0, "LC_MESSAGES", nullptr},
      {{"run", "--help"}, 0, "in the order 4, 3, 130, 1", nullptr},
      {{"verify", "--help"}, 0, "0 the years' carried tables match", "committed"},
      {{"verify", "--help"}, 0, "3 they do not match", "130"},
      {{"history", "--help"}, 0, "0 listed", "reconciliation"},
      {{"history", "--help"}, 0, "XDG_STATE_HOME", "CARRYFORWARD_PASSWORD"},
      {{"history", "show", "--help"}, 0, "1 there is no record of that id", "reconciliation"},
      // The program's own help (and the man page made from --help-all)
      // gives every subcommand's.
      {{"--help-all"}, 0, "Of verify: Exit status: 0 the years' carried tables match", nullptr},
      {{"--help-all"}, 0, "Of history show: Exit status: 0 printed", nullptr},
      // The same default as the documentation gives.
      {{"run", "--help"}, 0, "30 on the embedded server", nullptr},
  };
  for (const Case& c : cases) {
    const Outcome o = Cf(c.args);
    std::string name = "carryforward";
    for (const std::string& a : c.args) name += " " + a;
    EXPECT_EQ(o.exit_code, c.exit_code) << name << "\n" << o.Describe();
    EXPECT_NE((o.out + o.err).find(c.text), std::string::npos) << name << "\n" << o.Describe();
    if (c.absent != nullptr) {
      EXPECT_EQ((o.out + o.err).find(c.absent), std::string::npos) << name << "\n" << o.Describe();
    }
  }
  // The version is one line on standard output, nothing else.
  const Outcome v = Cf({"--version"});
  EXPECT_EQ(v.out, std::string(kVersionLine) + "\n");
  EXPECT_EQ(v.err, "");
  // Under --json, the unknown option is the JSON result's error too.
  const Outcome j = Cf({"run", "--json", "--bogus"});
  EXPECT_EQ(j.exit_code, 2);
  EXPECT_EQ(ParseJson(j).value("error", ""), "unrecognized option --bogus") << j.out;
}

TEST_F(Conventions, JsonResultSaysWhichProgramRanWhichAccountAndWhen) {
  MakeDemo();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
  };
  const std::string none = (tmp_.Path() / "none").string();
  const Case cases[] = {
      {"run", {"run", "--server", Server().string(), "--account", "001", "--year", "2026",
               "--yes", "--dry-run", "--json"}, 0},
      // The new year of the sample server is not carried yet: it differs.
      {"verify", {"verify", "--server", Server().string(), "--account", "001", "--year", "2026",
                  "--json"}, 3},
      // A refused command says the same of itself.
      {"refused run", {"run", "--server", none, "--account", "001", "--year", "2026", "--yes",
                       "--json"}, 1},
      {"refused verify", {"verify", "--server", none, "--account", "001", "--year", "2026",
                          "--json"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Cf(c.args);
    ASSERT_EQ(o.exit_code, c.exit_code) << o.Describe();
    const json j = ParseJson(o);
    EXPECT_EQ(j.value("program", ""), "carryforward") << o.out;
    EXPECT_EQ(j.value("version", ""), TQ_VERSION);
    EXPECT_EQ(j.value("account", ""), "001");
    EXPECT_EQ(j.value("year", ""), "2026");
    EXPECT_EQ(j.value("previous_year", ""), "2025");
    EXPECT_EQ(j.value("exit_code", -1), c.exit_code);
    const std::string started = j.value("started", "");
    const std::string ended = j.value("ended", "");
    // ISO 8601 in UTC, to the millisecond: 2026-12-31T23:59:59.123Z.
    for (const std::string& t : {started, ended}) {
      EXPECT_EQ(t.size(), 24u) << t;
      EXPECT_EQ(t.substr(10, 1), "T") << t;
      EXPECT_EQ(t.substr(23), "Z") << t;
    }
    EXPECT_LE(started, ended);
  }
}

// Every --json output of every subcommand is one JSON object per line, on
// success and on every way of failing, so that a reader can take it line
// by line.
TEST_F(Conventions, EveryJsonOutputIsOneObjectPerLine) {
  MakeDemo();
  const std::string server = Server().string();
  const std::string none = (tmp_.Path() / "none").string();
  const std::vector<std::string> one{"--account", "001", "--year", "2026"};
  const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A dry run first, so that the history has a record to list and show.
  const Outcome dry = Cf(with({"run", "--server", server, "--yes", "--dry-run", "--json"}, one));
  ASSERT_EQ(dry.exit_code, 0) << dry.Describe();
  const std::vector<json> listed = JsonLines(Cf({"history", "--json"}));
  ASSERT_EQ(listed.size(), 1u);
  const std::string id = listed[0].value("id", "");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::size_t lines;
    const char* key;  // a key of the last line
  };
  const Case cases[] = {
      {"history", {"history", "--json"}, 0, 1, "outcome"},
      {"history of no run", {"history", "--json", "--account", "999"}, 0, 0, nullptr},
      {"history show", {"history", "show", id, "--json"}, 0, 1, "trace"},
      {"usage error", {"run", "--json", "--account"}, 2, 1, "error"},
      {"run refused", with({"run", "--server", none, "--yes", "--json"}, one), 1, 1, "error"},
      {"run committed", with({"run", "--server", server, "--yes", "--json"}, one), 0, 1, "tables"},
      {"verify matches", with({"verify", "--server", server, "--json"}, one), 0, 1, "tables"},
      {"verify cannot read", with({"verify", "--server", none, "--json"}, one), 1, 1, "error"},
      {"batch", {"run", "--server", server, "--year", "2026", "--all-accounts", "--again",
                 "--yes", "--json"}, 0, 3, "accounts"},  // 001, the registry's 900, the summary
      {"batch refused", {"run", "--server", none, "--year", "2026", "--all-accounts", "--yes",
                         "--json"}, 1, 1, "accounts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Cf(c.args);
    EXPECT_EQ(o.exit_code, c.exit_code) << o.Describe();
    const std::vector<json> lines = JsonLines(o);
    EXPECT_EQ(lines.size(), c.lines) << o.out;
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), static_cast<long>(c.lines)) << o.out;
    if (c.key != nullptr && !lines.empty()) {
      EXPECT_TRUE(lines.back().contains(c.key)) << lines.back().dump();
    }
  }
}

// Without --language, the catalogue's texts (the component's log among
// them) follow the user's locale; --language still decides when given.
TEST_F(Conventions, MessagesFollowTheLocaleWhenNoLanguageIsGiven) {
  MakeDemo();
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> args;
    bool english;
  };
  const Case cases[] = {
      {{"LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, {}, true},
      {{"LC_ALL=", "LC_MESSAGES=en_GB.UTF-8", "LANG=zh_CN.UTF-8"}, {}, true},
      {{"LC_ALL=de_DE.UTF-8", "LC_MESSAGES=en_US.UTF-8", "LANG="}, {}, false},
      {{"LC_ALL=", "LC_MESSAGES=", "LANG=C.UTF-8"}, {}, false},
      {{"LC_ALL=", "LC_MESSAGES=", "LANG="}, {}, false},
      {{"LC_ALL=en_US.UTF-8"}, {"--language", "zh-CN"}, false},
      {{"LC_ALL=C"}, {"--language", "en-US"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run",    "--server", Server().string(), "--account", "001",
                                     "--year", "2026",     "--yes",           "--dry-run", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = Cf(args, c.env);
    std::string name;
    for (const std::string& e : c.env) name += e + " ";
    for (const std::string& a : c.args) name += a + " ";
    ASSERT_EQ(o.exit_code, 0) << name << "\n" << o.Describe();
    const std::string log = ParseJson(o).value("message_log", "");
    ASSERT_FALSE(log.empty()) << name << "\n" << o.out;
    // The Chinese texts hold characters beyond ASCII; the English ones none.
    const bool ascii =
        std::all_of(log.begin(), log.end(), [](char ch) { return (ch & 0x80) == 0; });
    EXPECT_EQ(ascii, c.english) << name << "\n" << log;
  }
}

// A dumb terminal gets the progress as plain lines, without escape sequences.
TEST_F(Conventions, DumbTerminalGetsNoEscapeSequences) {
  MakeDemo();
  const Outcome o = RunOnTerminal({"run", "--server", Server().string(), "--account", "001",
                                   "--year", "2026", "--yes", "--dry-run"},
                                  Env({"TERM=dumb", "NO_COLOR="}));
  EXPECT_EQ(o.exit_code, 0) << o.Describe();
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("HY_MOMain"), std::string::npos) << o.out;
}

// Through the front end, whose login has a password: from a file only its
// owner can read, named by --password-file or CARRYFORWARD_PASSWORD_FILE;
// any other file is refused before anything connects. `run` and `verify`
// take the password alike. The server's log names the program that logged
// in.
TEST_F(Conventions, PasswordFromAPrivateFile) {
  MakeDemo();
  const fs::path log = tmp_.Path() / "front-end.log";
  tqtest::FrontEnd front(Server(), {}, tqtest::kFrontEndPassword, log);
  const std::string good = tqtest::kFrontEndPassword;
  const fs::path private_file = PasswordFile("private", good + "\n", 0600);
  const fs::path crlf_file = PasswordFile("crlf", good + "\r\nsecond line\n", 0400);
  const fs::path group_file = PasswordFile("group", good + "\n", 0640);
  const fs::path world_file = PasswordFile("world", good + "\n", 0604);
  const fs::path empty_file = PasswordFile("empty", "\n", 0600);
  const fs::path wrong_file = PasswordFile("wrong", "not-it\n", 0600);
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the run's own
    std::vector<std::string> env;
    int exit_code;     // 0: the password served (the command's own outcome)
    const char* text;  // in standard output and error together; nullptr: the command's own
  };
  const Case cases[] = {
      {"option", {"--password-file", private_file.string()}, {}, 0, nullptr},
      {"environment", {}, {"CARRYFORWARD_PASSWORD_FILE=" + crlf_file.string()}, 0, nullptr},
      {"option over environment",
       {"--password-file", private_file.string()},
       {"CARRYFORWARD_PASSWORD_FILE=" + wrong_file.string()},
       0,
       nullptr},
      {"file over the password itself",
       {"--password-file", private_file.string()},
       {"CARRYFORWARD_PASSWORD=not-it"},
       0,
       nullptr},
      {"group may read", {"--password-file", group_file.string()}, {}, 2, "mode 0640"},
      {"others may read", {}, {"CARRYFORWARD_PASSWORD_FILE=" + world_file.string()}, 2,
       "chmod 600"},
      {"empty", {"--password-file", empty_file.string()}, {}, 2, "holds no password"},
      {"missing", {"--password-file", (tmp_.Path() / "none").string()}, {}, 2, "cannot be read"},
      {"a folder", {"--password-file", tmp_.Path().string()}, {}, 2, "not a regular file"},
      {"wrong password", {"--password-file", wrong_file.string()}, {}, 1, "Unable to connect"},
  };
  struct Command {
    std::vector<std::string> args;  // before the connection
    std::vector<std::string> rest;  // after it
    int served;                     // the exit status once logged in
    const char* served_text;
  };
  const Command commands[] = {
      {{"run"}, {"--yes", "--dry-run", "--no-reconcile"}, 0, "Dry run"},
      // The sample's new year holds documents of its own: not yet carried.
      {{"verify"}, {}, 3, "no longer holds exactly"},
  };
  for (const Command& command : commands) {
    for (const Case& c : cases) {
      const std::string name = command.args[0] + ": " + c.name;
      std::vector<std::string> args = command.args;
      args.insert(args.end(),
                  {"--connection", tqtest::FrontEndConnection(front.port(), "ACCT001_2026"),
                   "--account", "001", "--year", "2026"});
      args.insert(args.end(), command.rest.begin(), command.rest.end());
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::vector<std::string> env = {"CARRYFORWARD_PASSWORD="};
      env.insert(env.end(), c.env.begin(), c.env.end());
      const Outcome o = Cf(args, env);
      EXPECT_EQ(o.exit_code, c.exit_code == 0 ? command.served : c.exit_code)
          << name << "\n" << o.Describe();
      const char* text = c.text == nullptr ? command.served_text : c.text;
      EXPECT_NE((o.out + o.err).find(text), std::string::npos) << name << "\n" << o.Describe();
    }
  }
  front.Stop();
  EXPECT_NE(ReadAll(log).find("(app 'carryforward'"), std::string::npos) << ReadAll(log);
}

}  // namespace
}  // namespace clitest
