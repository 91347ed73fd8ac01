// The suite's components through the registry, as the component meets
// them: catalogue lookups, the message box, the login session and the
// registration of the suite's classes.
#include "suite/suite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "automation/dispatch.h"
#include "automation/error.h"
#include "automation/registry.h"
#include "host/DataConnection.h"
#include "host/LoginSession.h"
#include "host/UiServices.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::Error;
using automation::Ref;
using automation::Text;
using automation::Variant;
using tqhyjz::host::TextCatalog;
using tqhyjz::host::UiServices;

// The keys that the component shows, each needed in both languages.
const char* const kRequiredKeys[] = {
    "N6.SCM.TQGXLJZ.clsjzsn.00514", "N6.HY.TQHYJZ.00001", "N6.HY.TQHYJZ.00002",
    "N6.SCM.TQGXLJZ.jzsn.00311",    "N6.HY.TQHYJZ.00003",
};

// A scratch folder per test, removed afterwards; environment variables that
// a test sets are restored.
class SuiteTest : public ::testing::Test {
 protected:
  // The registry path is set before RegisterClassesInProcess, so that registration already runs
  // with the scratch folder in place. Unattended mode keeps the message box from waiting for
  // Enter; a test that needs the wait turns the mode off itself.
  void SetUp() override {
    SetEnv("TQ_AUTOMATION_REGISTRY", (dir_ / "registry").string());
    suite::RegisterClassesInProcess();
    suite::SetUnattended(true);
    suite::SetCatalogLanguage("zh-CN");
  }
  // The sink is cleared because tests install lambdas that capture their own locals by reference,
  // and those locals are gone by now. The suite's settings outlive one test, so they are put back
  // here as well.
  void TearDown() override {
    suite::SetMessageBoxSink({});
    suite::SetUnattended(false);
    suite::SetCatalogLanguage("zh-CN");
    // Undone from last to first, because a variable changed several times has an entry for each
    // change. With NO_COLOR unset, then set to "", then to "1", the walk goes back through "" and
    // unset and ends at the value from before the test.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

  // Saving comes before the change, since Save reads the current value from the environment. Tests
  // change variables through this method or UnsetEnv; a direct setenv would leave nothing for
  // TearDown to restore.
  void SetEnv(const std::string& name, const std::string& value) {
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void UnsetEnv(const std::string& name) {
    Save(name);
    unsetenv(name.c_str());
  }

  // Writes `content` to a catalogue file in the scratch folder and points
  // the suite at it.
  fs::path UseCatalog(const std::string& content, const std::string& name = "catalog.json") {
    fs::path path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the suite can be asked to read it. Binary mode keeps the bytes exactly as given.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    SetEnv("TQ_RESOURCE_CATALOG", path.string());
    return path;
  }

  // Must stay declared before dir_, which is initialised from it; members are initialised in the
  // order of declaration.
  tqtest::ScratchDir scratch_;
  const fs::path dir_ = scratch_.Path();

 private:
  // The old value is copied into a string because the pointer from getenv may not survive the
  // setenv that follows. An unset variable is kept as nullopt, so that it is later unset again and
  // not set to an empty string.
  void Save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A small catalogue: one key in both languages, one only in the base
// language.
const char kSmallCatalog[] = R"({
  "zh-CN": {"K.BOTH": "中文", "K.BASE": "只有中文"},
  "en-US": {"K.BOTH": "English"}
})";

// Creates a new UiServices object for each lookup, so nothing that one object holds can carry over
// to the next call. Errors from the creation or from the lookup pass through to the caller, which
// the tests of bad catalogues rely on.
Text Ui(const Text& key, const Text& language) {
  return automation::CreateObjectAs<UiServices>(u"TQSuite.UiServices")->GetString(key, language);
}

TEST_F(SuiteTest, GetStringLooksUpTheKeyInTheLanguage) {
  UseCatalog(kSmallCatalog);
  struct Case {
    const char* name;
    const char* key;
    const char* language;
    const char* expected;
  } cases[] = {
      {"zh-CN", "K.BOTH", "zh-CN", "中文"},
      {"en-US", "K.BOTH", "en-US", "English"},
      {"tag case ignored", "K.BOTH", "EN-us", "English"},
      {"empty language is zh-CN", "K.BOTH", "", "中文"},
      {"unknown language falls back to zh-CN", "K.BOTH", "fr-FR", "中文"},
      {"untranslated key falls back to zh-CN", "K.BASE", "en-US", "只有中文"},
      {"missing key", "K.NONE", "en-US", "[missing text: K.NONE]"},
      {"key case matters", "k.both", "zh-CN", "[missing text: k.both]"},
      {"empty key", "", "zh-CN", "[missing text: ]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ui(c.key, c.language), Text(c.expected)) << "row: " << c.name;
  }
}

// The language is no argument of GetText: it comes from SetCatalogLanguage. One object serves all
// the rows, so a language taken once at creation would fail from the second row on.
TEST_F(SuiteTest, TextCatalogAnswersTheKeyAtTheLowerBoundInTheHostsLanguage) {
  UseCatalog(kSmallCatalog);
  auto catalog = automation::CreateObjectAs<TextCatalog>(u"TQSuite.TextCatalog");
  EXPECT_EQ(suite::CatalogLanguage(), Text("zh-CN"));
  // In the row with lower bound 1 the array holds K.BOTH at index 1 and K.BASE at index 2. Reading
  // at the lower bound gives "English"; counting the 1 from zero would pick K.BASE and give its
  // Chinese fallback.
  struct Case {
    const char* name;
    const char* language;
    Variant keys;
    const char* expected;
  } cases[] = {
      {"default zh-CN", "zh-CN", automation::MakeArray({Variant("K.BOTH")}), "中文"},
      {"en-US", "en-US", automation::MakeArray({Variant("K.BOTH")}), "English"},
      {"lower bound 1", "en-US", automation::MakeArray({Variant("K.BOTH"), Variant("K.BASE")}, 1),
       "English"},
      {"missing key", "en-US", automation::MakeArray({Variant("K.NONE")}),
       "[missing text: K.NONE]"},
      {"empty language is zh-CN", "", automation::MakeArray({Variant("K.BOTH")}), "中文"},
  };
  for (const Case& c : cases) {
    suite::SetCatalogLanguage(c.language);
    EXPECT_EQ(catalog->GetText(c.keys), Text(c.expected)) << "row: " << c.name;
  }
}

// Each malformed argument has its own error number: no array is a type mismatch, an array without
// elements a subscript error, and a Null element an invalid use of Null. Checking the number tells
// them apart, where a plain "it throws" would not.
TEST_F(SuiteTest, TextCatalogRefusesKeysThatAreNotAListOfOneText) {
  UseCatalog(kSmallCatalog);
  auto catalog = automation::CreateObjectAs<TextCatalog>(u"TQSuite.TextCatalog");
  struct Case {
    const char* name;
    Variant keys;
    std::int32_t number;
  } cases[] = {
      {"not an array", Variant("K.BOTH"), automation::kErrTypeMismatch},
      {"empty array", automation::MakeArray({}), automation::kErrSubscript},
      {"Null key", automation::MakeArray({Variant::Null()}), automation::kErrInvalidNull},
  };
  for (const Case& c : cases) {
    try {
      catalog->GetText(c.keys);
      // Reached when GetText returned normally. Without it a row that raises no error would pass
      // unnoticed.
      ADD_FAILURE() << "row: " << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), c.number) << "row: " << c.name;
    }
  }
}

TEST_F(SuiteTest, ShippedCatalogueHasEveryKeyInBothLanguages) {
  // Without the variable the suite has to find its catalogue by its own default, which is what
  // this test examines. An override from the caller's environment would hide that; TearDown puts
  // it back.
  UnsetEnv("TQ_RESOURCE_CATALOG");
  // The build tree is laid out like an installed one: the catalogue used is
  // the copy of the source tree's beside the library, not the source itself.
  const fs::path used = suite::CatalogPath();
  EXPECT_EQ(used.parent_path().filename(), "tqhyjz") << used;
  // Compares the identity of the files, not their paths, so a symbolic link to the source
  // catalogue fails here too. The byte comparison below then shows that the separate copy is up to
  // date.
  EXPECT_FALSE(fs::equivalent(used, TQ_SOURCE_CATALOG)) << used;
  {
    std::ifstream copy(used, std::ios::binary), source(TQ_SOURCE_CATALOG, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}),
              std::string(std::istreambuf_iterator<char>(source), {}));
  }

  std::ifstream in(TQ_SOURCE_CATALOG);
  const nlohmann::json doc = nlohmann::json::parse(in);
  for (const char* key : kRequiredKeys) {
    // These are assertions that stop the test, because the document is const and indexing a const
    // nlohmann object with an absent key is undefined behaviour.
    ASSERT_TRUE(doc["zh-CN"].contains(key)) << "zh-CN lacks " << key;
    ASSERT_TRUE(doc["en-US"].contains(key)) << "en-US lacks " << key;
    const std::string zh = doc["zh-CN"][key];
    const std::string en = doc["en-US"][key];
    // The Chinese text has Chinese in it, the English one is plain ASCII:
    // catches a text filed under the wrong language.
    EXPECT_NE(zh.find_first_of("\xE4\xE5\xE6\xE7\xE8\xE9"), std::string::npos) << key;
    // The loop variable is unsigned on purpose: with a signed char, bytes from 0x80 up would be
    // negative and would pass as less than 0x80.
    for (unsigned char c : en) ASSERT_LT(c, 0x80) << "en-US " << key;
    // And the suite answers them from the file.
    EXPECT_EQ(Ui(key, "zh-CN"), Text(zh)) << key;
    EXPECT_EQ(Ui(key, "en-US"), Text(en)) << key;
  }
}

TEST_F(SuiteTest, BadCatalogueGivesAnErrorNamingTheFileAndTheFault) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file at all
    std::int32_t number;
    const char* fault;
  } cases[] = {
      {"no file", nullptr, automation::kErrFileNotFound, "cannot be read"},
      {"not JSON", "{\"zh-CN\": {", automation::kErrAutomation, "is not valid JSON"},
      {"empty file", "", automation::kErrAutomation, "is not valid JSON"},
      {"array", "[1, 2]", automation::kErrAutomation, "must be an object of languages"},
      {"no language", "{}", automation::kErrAutomation, "must be an object of languages"},
      {"language not an object", R"({"zh-CN": "x"})", automation::kErrAutomation,
       "language \"zh-CN\" is not an object"},
      {"text not a string", R"({"en-US": {"K": 5}})", automation::kErrAutomation,
       "the text of \"K\" in \"en-US\" is not a string"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new file name per row, so that each row is a fresh load.
    const std::string name = "bad" + std::to_string(n++) + ".json";
    // A null content leaves the path without a file, while the "empty file" row goes through
    // UseCatalog and creates one of zero bytes. The two rows must give different errors: file not
    // found and invalid JSON.
    fs::path path = c.content ? UseCatalog(c.content, name) : dir_ / name;
    if (!c.content) SetEnv("TQ_RESOURCE_CATALOG", path.string());
    try {
      Ui("K.BOTH", "zh-CN");
      ADD_FAILURE() << "row: " << c.name << ": no error";
    } catch (const Error& e) {
      const std::string text = e.Description().ToUtf8();
      EXPECT_EQ(e.Number(), c.number) << "row: " << c.name;
      // The message has to hold the full path as well as the fault, so that whoever reads it knows
      // which catalogue to mend.
      EXPECT_NE(text.find(path.string()), std::string::npos) << "row: " << c.name << ": " << text;
      EXPECT_NE(text.find(c.fault), std::string::npos) << "row: " << c.name << ": " << text;
    }
  }
}

// The path stays the same throughout, so a new text can come only from noticing that the file
// itself changed. The contents are 23, 1 and 28 bytes long, so even writes that share a time stamp
// differ in size.
TEST_F(SuiteTest, CatalogueIsReadAgainWhenTheFileChanges) {
  fs::path path = UseCatalog(R"({"zh-CN": {"K": "old"}})");
  EXPECT_EQ(Ui("K", "zh-CN"), Text("old"));
  // Broken in place: the error shows, the old texts are not used.
  std::ofstream(path, std::ios::trunc) << "{";
  EXPECT_THROW(Ui("K", "zh-CN"), Error);
  std::ofstream(path, std::ios::trunc) << R"({"zh-CN": {"K": "new text"}})";
  EXPECT_EQ(Ui("K", "zh-CN"), Text("new text"));
}

// Runs `body` with standard error (fd 2) sent to a file, and returns what
// was written.
template <class F>
std::string CaptureStderr(const fs::path& file, F body) {
  // Empties the C library's buffer first, so that earlier output goes to the real standard error
  // and not into the capture.
  std::fflush(stderr);
  const int saved = dup(2);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  // Descriptor 2 now refers to the file by itself, so the extra descriptor is not needed any more.
  close(fd);
  body();
  // Flushed while descriptor 2 still points at the file; text left in the buffer would otherwise
  // come out on the restored standard error and be missing from the result.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `body` with standard input (fd 0) replaced by `fd`.
template <class F>
void WithStdin(int fd, F body) {
  // Keeps a duplicate of the real standard input so that it can be put back after the body. The
  // caller's descriptor is only duplicated and stays the caller's to close.
  const int saved = dup(0);
  dup2(fd, 0);
  body();
  dup2(saved, 0);
  close(saved);
}

TEST_F(SuiteTest, MessageBoxShowsTitleIconAndTextAndReturnsOk) {
  UseCatalog(kSmallCatalog);
  std::vector<suite::MessageBoxEvent> seen;
  suite::SetMessageBoxSink([&](const suite::MessageBoxEvent& e) { seen.push_back(e); });
  auto ui = automation::CreateObjectAs<UiServices>(u"TQSuite.UiServices");
  // The last row adds a button choice to the icon: 64 + 1 = 65 must still show "[i] " and still
  // return 1. That fails if the style is compared as a whole with 64.
  struct Case {
    const char* name;
    std::int32_t style;
    const char* icon;  // nullptr: no icon
  } cases[] = {
      {"plain", 0, nullptr},       {"error", 16, "[x] "},
      {"question", 32, "[?] "},    {"warning", 48, "[!] "},
      {"information", 64, "[i] "}, {"information with OK/Cancel buttons", 64 + 1, "[i] "},
  };
  for (const Case& c : cases) {
    seen.clear();
    std::int32_t result = 0;
    const std::string out = CaptureStderr(dir_ / "stderr", [&] {
      result = ui->ShowMessageBox(Variant("结转完成"), c.style, u"标题 Title", u"",
                                  Variant::Missing());
    });
    EXPECT_EQ(result, 1) << "row: " << c.name;
    EXPECT_NE(out.find("标题 Title"), std::string::npos) << "row: " << c.name << "\n" << out;
    EXPECT_NE(out.find("[ OK ]"), std::string::npos) << "row: " << c.name << "\n" << out;
    // With no icon the text must follow a line break directly, which shows that nothing stands in
    // front of it. With an icon the expected line is, for example, "[x] 结转完成" and a line break.
    const std::string line = c.icon ? std::string(c.icon) + "结转完成\n" : "\n结转完成\n";
    EXPECT_NE(out.find(line), std::string::npos) << "row: " << c.name << "\n" << out;
    // A row's own icon is recognised as a prefix and skipped: for "[x] " the loop passes over
    // "[x]" and requires the other three to be absent. A row without an icon requires all four to
    // be absent.
    for (const char* other : {"[x]", "[?]", "[!]", "[i]"}) {
      if (!c.icon || std::string(c.icon).rfind(other, 0) != 0) {
        EXPECT_EQ(out.find(other), std::string::npos) << "row: " << c.name << " shows " << other;
      }
    }
    EXPECT_EQ(out.find("\x1b"), std::string::npos) << "row: " << c.name << ": colour to a file";
    // Stops the test unless exactly one event came, since the lines below index the first element.
    ASSERT_EQ(seen.size(), 1u) << "row: " << c.name;
    EXPECT_EQ(seen[0].title, Text("标题 Title")) << "row: " << c.name;
    EXPECT_EQ(seen[0].text, Text("结转完成")) << "row: " << c.name;
    // The sink receives the style as it was passed, buttons included: 65 in the last row, not 64.
    EXPECT_EQ(seen[0].style, c.style) << "row: " << c.name;
  }
}

TEST_F(SuiteTest, MessageBoxShowsLinesIndentedAndNoControlCharacters) {
  auto ui = automation::CreateObjectAs<UiServices>(u"TQSuite.UiServices");
  const std::string out = CaptureStderr(dir_ / "stderr", [&] {
    ui->ShowMessageBox(Variant("first\r\nsecond\x1b[2Jthird\x07"), 16, u"T\x1b]0;x", u"",
                   Variant::Missing());
  });
  // The CR LF pair becomes a single line break, and the second line is indented by four spaces,
  // the width of "[x] ". ESC and BEL each become "?", so the rest of the terminal sequence, "[2J",
  // stays as harmless visible text.
  EXPECT_NE(out.find("[x] first\n    second?[2Jthird?\n"), std::string::npos) << out;
  EXPECT_NE(out.find("== T?]0;x =="), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
}

TEST_F(SuiteTest, MessageBoxRefusesANullPromptBeforeShowingAnything) {
  auto ui = automation::CreateObjectAs<UiServices>(u"TQSuite.UiServices");
  int seen = 0;
  // The counter stands in for "shown": it must still be zero after the error, so the prompt has to
  // be checked before the sink is called.
  suite::SetMessageBoxSink([&](const suite::MessageBoxEvent&) { ++seen; });
  try {
    ui->ShowMessageBox(Variant::Null(), 0, u"T", u"", Variant::Missing());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), automation::kErrInvalidNull);
  }
  EXPECT_EQ(seen, 0);
}

// A pseudo-terminal: the test plays the person at the keyboard on the
// master side.
class Pty {
 public:
  Pty() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened only after grantpt and unlockpt have succeeded on the master.
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    }
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  // The slave is opened last, so a valid slave descriptor means that every earlier step worked
  // too. Tests skip themselves when this is false.
  bool ok() const { return slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(SuiteTest, MessageBoxWaitsForEnterOnlyWhenAttendedOnATerminal) {
  auto ui = automation::CreateObjectAs<UiServices>(u"TQSuite.UiServices");
  const int null_fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";

  struct Case {
    const char* name;
    bool unattended;
    bool terminal;
    bool waits;
  } cases[] = {
      {"attended, not a terminal", false, false, false},
      {"unattended, not a terminal", true, false, false},
      {"unattended, terminal", true, true, false},
      {"attended, terminal", false, true, true},
  };
  for (const Case& c : cases) {
    // Overrides the unattended mode from SetUp row by row; TearDown resets it.
    suite::SetUnattended(c.unattended);
    if (c.terminal) {
      // Typed before the call because the call runs on this same thread: a box that waits would
      // otherwise block for good. The line feed completes a line, so the terminal makes it
      // readable on the slave side at once.
      ASSERT_EQ(write(pty.master(), "\n", 1), 1);  // Enter, typed ahead
    }
    std::int32_t result = 0;
    std::string out;
    WithStdin(c.terminal ? pty.slave() : null_fd, [&] {
      out = CaptureStderr(dir_ / "stderr", [&] {
        result = ui->ShowMessageBox(Variant("text"), 64, u"T", u"", Variant::Missing());
      });
    });
    EXPECT_EQ(result, 1) << "row: " << c.name;
    EXPECT_EQ(out.find("press Enter") != std::string::npos, c.waits) << "row: " << c.name;
    if (c.terminal) {
      // A box that waits reads the typed Enter; one that does not leaves it
      // pending (taken back here so the next row starts clean).
      pollfd pending{pty.slave(), POLLIN, 0};
      // The zero timeout makes poll answer at once: 0 means that the box consumed the Enter, 1
      // that the line is still there. This catches a box that reads input without showing the
      // "press Enter" prompt.
      EXPECT_EQ(poll(&pending, 1, 0), c.waits ? 0 : 1) << "row: " << c.name;
      tcflush(pty.slave(), TCIFLUSH);
    }
  }
  close(null_fd);
}

TEST_F(SuiteTest, MessageBoxColoursOnlyATerminalWithoutNoColor) {
  auto ui = automation::CreateObjectAs<UiServices>(u"TQSuite.UiServices");
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  // A fixed terminal type keeps the result independent of the environment in which the tests run.
  SetEnv("TERM", "xterm");
  // NO_COLOR counts only when it holds a non-empty value, so the row with an empty string expects
  // colour just like the row where it is unset.
  struct Case {
    const char* name;
    const char* no_color;  // nullptr: unset
    bool colour;
  } cases[] = {
      {"NO_COLOR unset", nullptr, true},
      {"NO_COLOR empty", "", true},
      {"NO_COLOR=1", "1", false},
  };
  for (const Case& c : cases) {
    if (c.no_color) {
      SetEnv("NO_COLOR", c.no_color);
    } else {
      UnsetEnv("NO_COLOR");
    }
    std::fflush(stderr);
    const int saved = dup(2);
    // Standard error becomes the terminal itself here, where CaptureStderr would make it a file
    // and so never show colour.
    dup2(pty.slave(), 2);
    ui->ShowMessageBox(Variant("text"), 16, u"T", u"", Variant::Missing());
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    char buf[4096];
    // Reads on the master what the box wrote to the slave. The box is short enough for the buffer,
    // and SetUp's unattended mode means that the call has already returned without waiting for a
    // key.
    const ssize_t n = read(pty.master(), buf, sizeof buf);
    ASSERT_GT(n, 0) << "row: " << c.name;
    const std::string out(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(out.find("\x1b[") != std::string::npos, c.colour) << "row: " << c.name;
    EXPECT_NE(out.find("[x]"), std::string::npos) << "row: " << c.name;
  }
}

TEST_F(SuiteTest, LoginSessionAnswersByVtableAndByDispatch) {
  auto login = suite::MakeLoginSession({.password = "p'w",
                                        .account_id = "001",
                                        .login_year = "2026",
                                        .connection_string = "Provider=SQLite;Data Source=/s",
                                        .language_id = "en-US"});
  EXPECT_EQ(login->Password(), Text("p'w"));
  EXPECT_EQ(login->AccountId(), Text("001"));
  EXPECT_EQ(login->LoginYear(), Text("2026"));
  EXPECT_EQ(login->ConnectionString(), Text("Provider=SQLite;Data Source=/s"));
  EXPECT_EQ(login->LanguageId(), Text("en-US"));

  // The same object is now reached by name and id; the table must give the values that the direct
  // calls gave above.
  auto dispatch = automation::QueryRef<automation::Dispatch>(login);
  ASSERT_TRUE(dispatch);
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Password", "p'w"},     {"accountid", "001"},
      {"LOGINYEAR", "2026"},   {"ConnectionString", "Provider=SQLite;Data Source=/s"},
      {"LanguageId", "en-US"},
  };
  std::vector<automation::DispId> ids;
  for (const Case& c : cases) {
    const automation::DispId id = dispatch->GetIdOfName(c.name);
    ids.push_back(id);
    EXPECT_EQ(dispatch->Invoke(id, automation::InvokeKind::kPropertyGet, {}), Variant(c.expected))
        << "row: " << c.name;
    // A caller by name may not be able to say whether it reads a property or calls a method, so
    // both kinds must give the same value.
    EXPECT_EQ(dispatch->Invoke(id, automation::InvokeKind::kMethod, {}), Variant(c.expected))
        << "row: " << c.name << " as a method";
  }
  // Ids follow the declared order.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // Together with the sort check this makes the ids strictly increasing, so no two members share
  // one.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());

  auto expect_error = [&](const char* what, std::int32_t number, auto call) {
    try {
      call();
      ADD_FAILURE() << what << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), number) << what;
    }
  };
  expect_error("unknown name", automation::kErrNoSuchMember,
               [&] { dispatch->GetIdOfName(u"UserName"); });
  expect_error("unknown id", automation::kErrNoSuchMember,
               [&] { dispatch->Invoke(999, automation::InvokeKind::kPropertyGet, {}); });
  // Declared outside the lambdas because the spans below refer to it and do not copy it.
  Variant value("2020");
  // ids[2] belongs to LoginYear, the third row of the table. Putting a value is refused as if no
  // such member existed, and the last line of the test checks that the year is still 2026.
  expect_error("assignment", automation::kErrNoSuchMember, [&] {
    dispatch->Invoke(ids[2], automation::InvokeKind::kPropertyPut, std::span<Variant>(&value, 1));
  });
  expect_error("an argument", automation::kErrWrongArgCount, [&] {
    dispatch->Invoke(ids[2], automation::InvokeKind::kPropertyGet, std::span<Variant>(&value, 1));
  });
  EXPECT_EQ(login->LoginYear(), Text("2026"));
}

TEST_F(SuiteTest, SuiteClassesAreCreatedByName) {
  struct Case {
    const char16_t* prog_id;
    automation::Guid iid;
  } cases[] = {
      {u"TQSuite.DataConnection", tqhyjz::host::kIidDataConnection},
      {u"TQSuite.UiServices", tqhyjz::host::kIidUiServices},
      {u"TQSuite.TextCatalog", tqhyjz::host::kIidTextCatalog},
      {u"tqsuite.uiservices", tqhyjz::host::kIidUiServices},
  };
  std::vector<automation::Guid> clsids;
  for (const Case& c : cases) {
    const Text name(c.prog_id);
    // Both objects are held at the same time, so the comparison below cannot be fooled by a second
    // object placed at the address of a released first one.
    Ref<automation::Object> first = automation::CreateObject(name);
    Ref<automation::Object> second = automation::CreateObject(name);
    ASSERT_TRUE(first) << name;
    EXPECT_NE(first->QueryInterface(c.iid), nullptr) << name;
    EXPECT_NE(first, second) << name << ": each creation is a new object";
    auto clsid = automation::ClassIdFromProgId(name);
    // Must stop the test on failure: the value is dereferenced next, and the checks after the loop
    // index clsids by row.
    ASSERT_TRUE(clsid.has_value()) << name;
    clsids.push_back(*clsid);
  }
  // Three classes, three class ids; the name compares without case.
  EXPECT_NE(clsids[0], clsids[1]);
  EXPECT_NE(clsids[1], clsids[2]);
  EXPECT_NE(clsids[0], clsids[2]);
  EXPECT_EQ(clsids[1], clsids[3]);
}

TEST_F(SuiteTest, CarryforwardClassIsCreatedByNameAndReleased) {
  suite::RegisterCarryforwardClass();
  // The count is compared with its value at the start, not with zero, so instances that already
  // exist do not disturb the test. Leaving the block drops the reference, and the count must fall
  // back at once.
  const int before = suite::LiveCarryforwardInstances();
  {
    Ref<automation::Object> obj = automation::CreateObject(tqhyjz::host::kProgIdCarryforward);
    ASSERT_TRUE(obj);
    EXPECT_EQ(suite::LiveCarryforwardInstances(), before + 1);
  }
  EXPECT_EQ(suite::LiveCarryforwardInstances(), before);
}

}  // namespace
