// The registry file, library loading and the server exports, against a real
// file in a temporary directory and a real shared library.
#include "automation/registry.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automation/dispatch.h"
#include "scratch_dir.h"

namespace automation {
namespace {

namespace fs = std::filesystem;

constexpr Guid kClsidA{
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
constexpr Guid kClsidB{
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
// Must equal the class id that the test library registers for TqTest.Counter. The two ids above
// only fill records and belong to no real class.
constexpr Guid kClsidCounter{
    0x2B1F7C11, 0x0D3A, 0x4C55, {0x8E, 0x21, 0x6A, 0x77, 0x10, 0x3C, 0x9D, 0x01}};

// Points the registry at a file in a fresh temporary directory.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "sub" / "registry").string();  // the directory is created on demand
    // Kept as an optional, so that TearDown can tell a variable that was not set from an empty one
    // and restore either.
    if (const char* old = std::getenv("TQ_AUTOMATION_REGISTRY")) saved_ = old;
    ::setenv("TQ_AUTOMATION_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override {
    // Unload first: a library left over from one test would still be mapped in the next, where
    // Mapped must show that nothing was loaded.
    FreeUnusedLibraries();
    if (saved_)
      ::setenv("TQ_AUTOMATION_REGISTRY", saved_->c_str(), 1);
    else
      ::unsetenv("TQ_AUTOMATION_REGISTRY");
  }
  // Reads the file as it is on disk, past the registry's own reader. A file that cannot be opened
  // gives empty text.
  std::string FileText() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Runs `f` and returns the Error it raises, so that a test can check number and text afterwards.
  // If nothing is raised, the failure is recorded and an Error with number 0 comes back, which the
  // callers' checks then reject too. Other exceptions pass through.
  static Error Caught(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "no error raised";
    return Error(0, "");
  }

  // Must stay declared before `dir_`: members are initialised in the order of declaration, and
  // `dir_` takes its path from here.
  tqtest::ScratchDir scratch_;
  const fs::path dir_ = scratch_.Path();
  std::string path_;
  std::optional<std::string> saved_;
};

// Takes away one source of the path after another: first the registry's own variable, then
// XDG_CONFIG_HOME, then HOME, and last the password database. Each step relies on the variables
// removed before it.
TEST_F(RegistryTest, PathComesFromTheEnvironment) {
  EXPECT_EQ(RegistryFilePath(), path_);
  ::unsetenv("TQ_AUTOMATION_REGISTRY");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied into a string, because the pointer from getenv may no longer be valid once the variable
  // is changed.
  const std::optional<std::string> saved_xdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(RegistryFilePath(), "/cfg/tqhyjz/registry");
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home_env = std::getenv("HOME");
  const std::optional<std::string> saved_home =
      home_env ? std::optional<std::string>(home_env) : std::nullopt;
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(RegistryFilePath(), "/home/someone/.config/tqhyjz/registry");
  // Without a usable HOME the home folder is the password database's, never
  // the current folder.
  struct passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string from_db = std::string(pw->pw_dir) + "/.config/tqhyjz/registry";
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile here. It stands for HOME not being set at all.
  for (const char* home : {static_cast<const char*>(nullptr), "", ".", "relative/home"}) {
    if (home)
      ::setenv("HOME", home, 1);
    else
      ::unsetenv("HOME");
    EXPECT_EQ(RegistryFilePath(), from_db) << (home ? home : "HOME unset");
  }
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // relative: ignored
  // HOME is still "relative/home" from the last round of the loop, so with a relative
  // XDG_CONFIG_HOME only the password database is left.
  EXPECT_EQ(RegistryFilePath(), from_db);
  ::unsetenv("XDG_CONFIG_HOME");
  if (saved_home)
    ::setenv("HOME", saved_home->c_str(), 1);
  else
    ::unsetenv("HOME");
  if (saved_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg->c_str(), 1);
}

// Uses lstat, so for a symbolic link this is the mode of the link and not of its target. The mask
// keeps the permission bits together with the sticky and set-id bits and drops the file type.
mode_t ModeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(RegistryTest, FolderAndFileAreTheOwnersAloneWhateverTheUmask) {
  // With mask 0 a mode that was asked for too widely would show, and with 0777 a mode left to the
  // umask would lose all its bits. Only modes set explicitly come out as 0700 and 0600 in all four
  // rounds.
  for (const mode_t mask : {00000, 00022, 00077, 00777}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    // Folder, registry and lock file must be made anew in each round, or the modes of the first
    // round would be checked four times.
    fs::remove_all(dir_ / "sub");
    // The umask belongs to the whole process, so it is put back right after the call and before
    // anything else makes files.
    const mode_t old = ::umask(mask);
    RegisterLibraryClass({"Tq.A", kClsidA, "/opt/a.so"});
    ::umask(old);
    EXPECT_EQ(ModeOf(dir_ / "sub"), 0700u);
    EXPECT_EQ(ModeOf(path_), 0600u);
    EXPECT_EQ(ModeOf(path_ + ".lock"), 0600u);
    EXPECT_EQ(ListLibraryClasses().size(), 1u);
  }
  // A file its owner made readable to others stays readable, never writable.
  fs::permissions(path_, fs::perms(0644));
  // Writing a second record must leave the owner's 0644 in place and not reset it to 0600.
  RegisterLibraryClass({"Tq.B", kClsidB, "/opt/b.so"});
  EXPECT_EQ(ModeOf(path_), 0644u);
}

// Whether the library file `p` is mapped into this process.
bool Mapped(const fs::path& p) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  // Searches for the path as plain text. The system lists mapped files by their resolved path, so
  // `p` must not lead through a link.
  while (std::getline(maps, line))
    if (line.find(p.string()) != std::string::npos) return true;
  return false;
}

// Each row starts from a registry that is in order, spoils one thing about it, and then expects
// reading, creating, registering and unregistering alike to be refused without a change on disk.
TEST_F(RegistryTest, RegistryThatOthersCouldHaveChangedIsRefused) {
  const bool root = ::geteuid() == 0;
  // `make` gets the path of a valid registry file and spoils it, its folder or a link on the way.
  // `says` is the part of the message that names the reason; where the folder is at fault it also
  // names the folder, after links are resolved.
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> make;  // makes the registry file (or not)
    std::string says;
    bool needs_root = false;
  } cases[] = {
      {"file writable by everyone", [](const fs::path& f) { fs::permissions(f, fs::perms(0666)); },
       "may write it (mode 0666)"},
      {"file writable by its group", [](const fs::path& f) { fs::permissions(f, fs::perms(0620)); },
       "may write it (mode 0620)"},
      {"folder writable by everyone",
       [](const fs::path& f) { fs::permissions(f.parent_path(), fs::perms(0777)); },
       "its folder " + (dir_ / "sub").string() + ": users other than its owner may write it"},
      {"sticky folder", [](const fs::path& f) { fs::permissions(f.parent_path(), fs::perms(01777)); },
       "its folder " + (dir_ / "sub").string()},
      {"file of another user",
       [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); },
       "it belongs to ", true},
      {"folder of another user",
       [](const fs::path& f) { ASSERT_EQ(::chown(f.parent_path().c_str(), 65534, 65534), 0); },
       "its folder " + (dir_ / "sub").string() + ": it belongs to ", true},
      {"folder reached through a link, in a folder everyone may write",
       [this](const fs::path& f) {
         // The real folder moves to open/inner and a link takes its old place. The inner folder
         // keeps its own mode, but whoever may write `open` could rename it and put another in its
         // place, so the folders above the resolved path must count as well.
         fs::create_directory(dir_ / "open");
         fs::rename(f.parent_path(), dir_ / "open" / "inner");
         fs::create_symlink(dir_ / "open" / "inner", f.parent_path());
         fs::permissions(dir_ / "open", fs::perms(0777));
       },
       "its folder " + (dir_ / "open").string() + ": users other than its owner may write it"},
      {"a folder",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       },
       "it is a folder, not a file"},
      {"a pipe",
       [](const fs::path& f) {
         fs::remove(f);
         // Opening a pipe to read normally waits until someone opens it for writing. The refusal
         // has to come without such a wait, or the test would hang here.
         ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
       },
       "it is a pipe, not a file"},
      {"a link to a pipe",
       [this](const fs::path& f) {
         fs::remove(f);
         ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
         fs::create_symlink(dir_ / "fifo", f);
       },
       "(a link to " + (dir_ / "fifo").string() + "): it is a pipe"},
      {"a link to nothing",
       [this](const fs::path& f) {
         fs::remove(f);
         fs::create_symlink(dir_ / "nothing", f);
       },
       "a symbolic link that leads to no file"},
      {"a link to a file others may write",
       [this](const fs::path& f) {
         // The link is in order and only its target has mode 0666, so the check must look at the
         // file the link leads to.
         fs::copy_file(f, dir_ / "target");
         fs::permissions(dir_ / "target", fs::perms(0666));
         fs::remove(f);
         fs::create_symlink(dir_ / "target", f);
       },
       "may write it (mode 0666)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) {
      std::printf("[ SKIPPED  ] %s: changing a file's owner needs root\n", c.name);
      continue;
    }
    // Start from an empty folder, so that modes, links and pipes of the previous row do not reach
    // into this one.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    // Register before `make` spoils the file, since afterwards this call would be refused as well.
    // The record names a real library, so that a CreateObject that went through would really map
    // it and be noticed below.
    RegisterLibraryClass({"Tq.A", kClsidA, TQ_TEST_SERVER_MODULE});
    c.make(path_);
    struct stat made{};
    // Taken with lstat after `make`, so for a link this records the link itself and not its
    // target.
    ASSERT_EQ(::lstat(path_.c_str(), &made), 0);
    // Two uses read the registry and three would write it. The reason must be the same for all
    // five.
    const std::function<void()> uses[] = {
        [] { ListLibraryClasses(); },
        [] { CreateObject("Tq.A"); },
        [] { RegisterLibraryClass({"Tq.B", kClsidB, "/opt/b.so"}); },
        [] { UnregisterLibraryClass(kClsidA); },
        [] { RegisterServerFromLibrary(TQ_TEST_SERVER_MODULE); },
    };
    for (const auto& use : uses) {
      const Error e = Caught(use);
      EXPECT_EQ(e.Number(), kErrPermissionDenied) << e.what();
      const std::string what = e.Description().ToUtf8();
      EXPECT_NE(what.find("Refusing the registry file " + path_), std::string::npos) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
    // Nothing was loaded, and what is there is still what it was.
    EXPECT_FALSE(Mapped(fs::canonical(TQ_TEST_SERVER_MODULE)));
    struct stat after{};
    ASSERT_EQ(::lstat(path_.c_str(), &after), 0);
    // Writing a new file and renaming it over the old one would give another inode number, so an
    // equal number shows that the file was not replaced.
    EXPECT_EQ(after.st_ino, made.st_ino) << "replaced";
    EXPECT_EQ(after.st_mode, made.st_mode);
    // Only the row with a link to a pipe makes this one. The pipe must still be a pipe and not
    // have become an ordinary file.
    if (fs::exists(dir_ / "fifo")) {
      EXPECT_EQ(fs::status(dir_ / "fifo").type(), fs::file_type::fifo);
    }
  }
}

TEST_F(RegistryTest, LinkToASoundFileIsWrittenThrough) {
  fs::create_directories(dir_ / "sub");
  fs::create_directories(dir_ / "real");
  // Opening and closing the stream makes an empty file, which is a valid registry without records.
  // Its mode is set on the next line, because here it depends on the umask.
  std::ofstream(dir_ / "real" / "registry").close();
  fs::permissions(dir_ / "real" / "registry", fs::perms(0600));
  fs::create_symlink(dir_ / "real" / "registry", path_);
  RegisterLibraryClass({"Tq.A", kClsidA, "/opt/a.so"});
  RegisterLibraryClass({"Tq.B", kClsidB, "/opt/b.so"});
  // Replacing the path itself would have turned the link into a plain file. The link must still be
  // there and the records must be in the file it leads to.
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(ListLibraryClasses().size(), 2u);
  EXPECT_EQ(ModeOf(dir_ / "real" / "registry"), 0600u);
}

// Unlike the registry file, a library may lie in a sticky folder, where users cannot replace each
// other's files. The file and a link to it must then each have an acceptable owner.
TEST_F(RegistryTest, LibraryThatOthersCouldHaveChangedIsNotLoaded) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    mode_t folder_mode;
    mode_t file_mode;
    uid_t file_owner;  // 0: the test's own user
    std::string says;  // empty: loads
    uid_t link_owner = 0;  // not 0: the class names a symbolic link to the
                           // file, in a sticky folder, owned by this user
  } cases[] = {
      {"sound", 0755, 0755, 0, ""},
      {"file writable by everyone", 0755, 0777, 0, "may write it (mode 0777)"},
      {"folder writable by its group", 0775, 0755, 0, "its folder"},
      {"sticky folder, file of its own", 01777, 0755, 0, ""},
      {"file of another user", 0755, 0755, 65534, "it belongs to "},
      {"link of another user to a sound file", 01777, 0755, 0,
       "a symbolic link that belongs to ", 65534},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.file_owner != 0 || c.link_owner != 0) && !root) {
      std::printf("[ SKIPPED  ] %s: changing a file's owner needs root\n", c.name);
      continue;
    }
    // Each row gets its own folder and its own copy of the library, so a copy loaded by one row
    // cannot answer for the next.
    const fs::path folder = dir_ / ("lib" + std::to_string(++n));
    const fs::path lib = folder / "server.so";
    fs::create_directories(folder);
    fs::copy_file(TQ_TEST_SERVER_MODULE, lib);
    fs::permissions(lib, fs::perms(c.file_mode));
    fs::permissions(folder, fs::perms(c.folder_mode));
    if (c.file_owner != 0) {
      ASSERT_EQ(::chown(lib.c_str(), c.file_owner, c.file_owner), 0);
    }
    fs::path named = lib;
    if (c.link_owner != 0) {
      // The class is registered under the link's path. Link and file are checked apart: here the
      // file is in order and only the link belongs to someone else.
      named = folder / "link.so";
      fs::create_symlink(lib, named);
      ASSERT_EQ(::lchown(named.c_str(), c.link_owner, c.link_owner), 0);
    }
    const Text prog_id("Tq.Lib" + std::to_string(n));
    // Registering only stores the path and does not look at the library, so even the rows to be
    // refused get this far. The class id is the same in all rows, so each record takes the place
    // of the one before.
    RegisterLibraryClass({prog_id, kClsidCounter, named.string()});
    if (c.says.empty()) {
      // The reference lives only to the end of this statement, so FreeUnusedLibraries below can
      // unload the copy again.
      EXPECT_TRUE(CreateObject(prog_id));
    } else {
      // The same refusal carries two numbers: kErrCannotCreate when an object is asked for, and
      // kErrPermissionDenied when the library is named directly, as below. The text is the same,
      // and the library must not be mapped in either case.
      const Error e = Caught([&] { CreateObject(prog_id); });
      EXPECT_EQ(e.Number(), kErrCannotCreate);
      const std::string what = e.Description().ToUtf8();
      EXPECT_NE(what.find("Refusing the library " + named.string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      EXPECT_FALSE(Mapped(lib));
      const Error r = Caught([&] { RegisterServerFromLibrary(named.string()); });
      EXPECT_EQ(r.Number(), kErrPermissionDenied);
      EXPECT_NE(r.Description().ToUtf8().find("Refusing the library " + named.string()),
                std::string::npos)
          << r.what();
      EXPECT_FALSE(Mapped(lib));
    }
    FreeUnusedLibraries();
  }
}

TEST_F(RegistryTest, RegisteringTwiceLeavesOneRecord) {
  RegisterLibraryClass({"Tq.A", kClsidA, "/opt/one.so"});
  RegisterLibraryClass({"Tq.B", kClsidB, "/opt/b.so"});
  // The rows build on each other. Both register kClsidA again, which replaces the record in its
  // place: Tq.A stays first, Tq.B second, and the count stays at two. The newest spelling of the
  // name is the one kept.
  struct Case {
    const char* name;
    ClassRegistration reg;
  } cases[] = {
      {"same class id, new library", {"Tq.A", kClsidA, "/opt/two.so"}},
      {"same prog id in other case, new class id", {"TQ.a", kClsidA, "/opt/three.so"}},
  };
  for (const auto& c : cases) {
    RegisterLibraryClass(c.reg);
    const auto all = ListLibraryClasses();
    ASSERT_EQ(all.size(), 2u) << c.name;
    EXPECT_EQ(all[0].prog_id, c.reg.prog_id) << c.name;
    EXPECT_EQ(all[0].library, c.reg.library) << c.name;
    EXPECT_EQ(all[1].prog_id, Text("Tq.B")) << c.name;
  }
  EXPECT_EQ(ClassIdFromProgId("tq.b"), kClsidB);
  // An unknown name gives an empty result here and does not raise.
  EXPECT_EQ(ClassIdFromProgId("Tq.None"), std::nullopt);
}

// Adding a record means reading the file and writing it back with one more. If two threads did
// that at the same time, the later write would drop the other's record and the count would fall
// short of 40.
TEST_F(RegistryTest, ConcurrentWritersLoseNoRecord) {
  constexpr int kWriters = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([w] {
      for (int i = 0; i < kEach; ++i) {
        // Numbers run from 1 to 40 without a repeat: thread 7 in its last round gives 7 * 5 + 4 +
        // 1 = 40. Equal class ids would replace each other and spoil the count.
        const auto n = static_cast<std::uint32_t>(w * kEach + i + 1);
        RegisterLibraryClass({Text("Tq.C" + std::to_string(n)), Guid{n, 0, 0, {}}, "/opt/c.so"});
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ListLibraryClasses().size(), static_cast<std::size_t>(kWriters * kEach));
}

TEST_F(RegistryTest, UnregisterReportsWhetherSomethingWasThere) {
  // Without a registry file the answer is false, not an error.
  EXPECT_FALSE(UnregisterLibraryClass(kClsidA));  // no file at all
  RegisterLibraryClass({"Tq.A", kClsidA, "/opt/a.so"});
  EXPECT_FALSE(UnregisterLibraryClass(kClsidB));
  EXPECT_TRUE(UnregisterLibraryClass(kClsidA));
  EXPECT_FALSE(UnregisterLibraryClass(kClsidA));
  EXPECT_TRUE(ListLibraryClasses().empty());
}

TEST_F(RegistryTest, FileFormatIsDocumentedLinesAndKeepsForeignLines) {
  RegisterLibraryClass({"Tq.A", kClsidA, "relative/a.so"});
  // A relative library path is made absolute against the current folder when it is stored, so that
  // the record does not depend on where a later program runs.
  const std::string abs = (fs::current_path() / "relative/a.so").string();
  EXPECT_NE(FileText().find("class\tTq.A\t{11111111-2222-3333-4444-555555555501}\t" + abs + "\n"),
            std::string::npos)
      << FileText();
  {
    // Adds a line with a keyword that the registry does not know. The next registration writes the
    // file again and must carry the line over.
    std::ofstream out(path_, std::ios::app);
    out << "future\tsomething\n";
  }
  RegisterLibraryClass({"Tq.B", kClsidB, "/b.so"});
  EXPECT_NE(FileText().find("future\tsomething\n"), std::string::npos);
  // The temporary file, named after the process id, must not be left beside the registry.
  EXPECT_FALSE(fs::exists(path_ + ".tmp." + std::to_string(::getpid())));
}

TEST_F(RegistryTest, MalformedRecordNamesFileAndLine) {
  fs::create_directories(fs::path(path_).parent_path());
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"bad class id", "# comment\nclass\tTq.A\t{nope}\t/a.so\n"},
      {"missing field", "# comment\nclass\tTq.A\t{11111111-2222-3333-4444-555555555501}\n"},
      {"bad version", "# c\ntypelib\tT\t{11111111-2222-3333-4444-555555555501}\tx\t/a\t\n"},
      {"bad member",
       "# c\ninterface\t{11111111-2222-3333-4444-555555555501}\tI\t"
       "{11111111-2222-3333-4444-555555555502}\tJZHY=zz\n"},
  };
  for (const auto& c : cases) {
    std::ofstream(path_) << c.text;
    // Asking for the classes alone also reports bad type library and interface lines, so one
    // broken record stops the reading whatever its kind.
    const Error e = Caught([] { ListLibraryClasses(); });
    EXPECT_EQ(e.Number(), kErrInvalidCall) << c.name;
    EXPECT_NE(e.Description().ToUtf8().find(path_ + " line 2"), std::string::npos)
        << c.name << ": " << e.what();
  }
}

TEST_F(RegistryTest, FieldsThatWouldBreakTheFileAreRefused) {
  // A tab separates the fields and a line break ends the record, so neither may occur inside a
  // value, and the prog id may not be empty.
  EXPECT_EQ(Caught([] {
              RegisterLibraryClass({"Tq\tA", kClsidA, "/a.so"});
            }).Number(),
            kErrInvalidCall);
  EXPECT_EQ(Caught([] {
              RegisterLibraryClass({"Tq.A", kClsidA, "/a\n.so"});
            }).Number(),
            kErrInvalidCall);
  EXPECT_EQ(Caught([] { RegisterLibraryClass({"", kClsidA, "/a.so"}); }).Number(), kErrInvalidCall);
  // The values must be checked before the file is touched: after three refusals it does not even
  // exist.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(RegistryTest, CannotCreateNamesTheClass) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "garbage.so") << "not a shared library";
  RegisterLibraryClass({"Tq.Garbage", kClsidA, (dir_ / "garbage.so").string()});
  RegisterLibraryClass({"Tq.Gone", kClsidB, (dir_ / "missing.so").string()});
  // The test library does not serve this class id.
  constexpr Guid kOther{0x99, 0, 0, {}};
  RegisterLibraryClass({"Tq.Other", kOther, TQ_TEST_SERVER_MODULE});
  // The parts tie each message to the prog id asked for and, where loading failed, to the library
  // file and the reason. "file too short" and "No such file or directory" are the system loader's
  // own words, so these rows depend on its wording.
  struct Case {
    const char* prog_id;
    std::vector<std::string> parts;  // what the description must contain
  } cases[] = {
      {"Nope.Class", {"ActiveX component can't create object: Nope.Class"}},
      {"Tq.Garbage",
       {"ActiveX component can't create object: Tq.Garbage", "garbage.so", "file too short"}},
      {"Tq.Gone",
       {"ActiveX component can't create object: Tq.Gone", "missing.so",
        "No such file or directory"}},
      {"Tq.Other", {"ActiveX component can't create object: Tq.Other", "0x80040111"}},
  };
  for (const auto& c : cases) {
    const Error e = Caught([&] { CreateObject(Text(c.prog_id)); });
    EXPECT_EQ(e.Number(), kErrCannotCreate) << c.prog_id;
    for (const auto& part : c.parts)
      EXPECT_NE(e.Description().ToUtf8().find(part), std::string::npos)
          << c.prog_id << ": " << e.what() << " lacks " << part;
  }
  EXPECT_EQ(Caught([] { CreateObject(Guid{0x77, 0, 0, {}}); }).Number(), kErrCannotCreate);
}

TEST_F(RegistryTest, LibraryRegistersItselfAndIsLoadedOnce) {
  // The library writes its own record through its export. The record must hold the resolved path,
  // which is why it is compared with the canonical one.
  RegisterServerFromLibrary(TQ_TEST_SERVER_MODULE);
  const auto all = ListLibraryClasses();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].prog_id, Text("TqTest.Counter"));
  EXPECT_EQ(all[0].clsid, kClsidCounter);
  EXPECT_EQ(fs::path(all[0].library), fs::canonical(TQ_TEST_SERVER_MODULE));

  Ref<Dispatch> a = CreateObjectAs<Dispatch>("tqtest.COUNTER");
  Ref<Dispatch> b = QueryRef<Dispatch>(CreateObject(kClsidCounter));
  ASSERT_TRUE(b);
  std::vector<Variant> args{Variant(5)};
  EXPECT_EQ(a->InvokeByName("add", args), Variant(5));
  // The same argument added twice gives 5 and then 10, so the sum is kept in the object between
  // calls.
  EXPECT_EQ(a->InvokeByName("Add", args), Variant(10));
  // Both objects count in the one loaded copy of the library.
  EXPECT_EQ(b->InvokeByName("Live", {}), Variant(2));

  // The result is the number of libraries unloaded. It is 0 while `a` and `b` live, because
  // unloading would take away the code their calls and destructors need, and 1 once both are gone.
  EXPECT_EQ(FreeUnusedLibraries(), 0);  // objects still live
  a.Reset();
  b.Reset();
  EXPECT_EQ(FreeUnusedLibraries(), 1);
  // Loaded again on demand.
  Ref<Dispatch> c = CreateObjectAs<Dispatch>("TqTest.Counter");
  EXPECT_EQ(c->InvokeByName("Live", {}), Variant(1));
  // Let go of the object before the test ends, so that TearDown can unload the library.
  c.Reset();

  UnregisterServerFromLibrary(TQ_TEST_SERVER_MODULE);
  EXPECT_TRUE(ListLibraryClasses().empty());
}

TEST_F(RegistryTest, RegisterServerErrors) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "garbage.so") << "x";
  // The runtime itself exports no DllRegisterServer.
  const std::string runtime = LibraryPathOf(reinterpret_cast<const void*>(&RegistryFilePath));
  struct Case {
    const char* name;
    std::string path;
    std::int32_t number;
    std::string part;
  } cases[] = {
      {"no such file", (dir_ / "none.so").string(), kErrFileNotFound, "none.so"},
      {"not a library", (dir_ / "garbage.so").string(), kErrCannotCreate, "garbage.so"},
      {"no export", runtime, kErrNoSuchMember, "DllRegisterServer"},
  };
  for (const auto& c : cases) {
    const Error e = Caught([&] { RegisterServerFromLibrary(c.path); });
    EXPECT_EQ(e.Number(), c.number) << c.name;
    EXPECT_NE(e.Description().ToUtf8().find(c.part), std::string::npos)
        << c.name << ": " << e.what();
  }
  EXPECT_NE(runtime.find("libtqautomation"), std::string::npos) << runtime;
}

TEST_F(RegistryTest, LocalClassComesBeforeTheFile) {
  struct Local final : Object {};
  struct Factory final : ClassFactory {
    Ref<Object> CreateInstance() override { return MakeRef<Local>(); }
  };
  // The record in the file names a library that does not exist, so CreateObject can succeed only
  // through the local class. The two names differ in case and must still count as the same.
  RegisterLibraryClass({"Tq.Shadow", kClsidA, (dir_ / "missing.so").string()});
  RegisterLocalClass("tq.shadow", kClsidB, MakeRef<Factory>());
  EXPECT_TRUE(CreateObject("Tq.Shadow"));
  EXPECT_EQ(ClassIdFromProgId("Tq.Shadow"), kClsidB);
  UnregisterLocalClass(kClsidB);
  // With the local class gone the name leads to the file's record again, and its missing library
  // makes the creation fail.
  EXPECT_EQ(Caught([] { CreateObject("Tq.Shadow"); }).Number(), kErrCannotCreate);
}

TEST_F(RegistryTest, TypeLibraries) {
  constexpr Guid kLib{0xA1, 0, 0, {1}};
  constexpr Guid kIid1{0xA2, 0, 0, {1}};
  constexpr Guid kIid2{0xA3, 0, 0, {1}};
  TypeLibRegistration lib{
      "TQHYJZ",
      kLib,
      2,
      0,
      "/opt/libtqhyjz.so",
      {"V6Urave"},
      {{"_clsJZHY", kIid1, {{"JZHY", 0x60030000}, {"getTransferMsg", 0x60030001}}},
       {"_clsHY", kIid2, {{"HYTurnNextYear", 0x60030000}}}}};
  RegisterLibraryClass({"Tq.A", kClsidA, "/opt/a.so"});
  RegisterTypeLibrary(lib);
  RegisterTypeLibrary(lib);  // twice: still one record and two interfaces
  auto libs = ListTypeLibraries();
  ASSERT_EQ(libs.size(), 1u);
  // The whole structure is compared, so references, interfaces and members must all come back from
  // the file in the same order.
  EXPECT_EQ(libs[0], lib);
  EXPECT_NE(FileText().find("JZHY=0x60030000,getTransferMsg=0x60030001"), std::string::npos)
      << FileText();

  // Same name and version under a new id replaces the old record.
  TypeLibRegistration moved = lib;
  moved.libid = Guid{0xB1, 0, 0, {1}};
  // One interface fewer, so the comparison below also shows that the old record's interfaces went
  // with it and were not left behind or merged.
  moved.interfaces.pop_back();
  RegisterTypeLibrary(moved);
  libs = ListTypeLibraries();
  ASSERT_EQ(libs.size(), 1u);
  EXPECT_EQ(libs[0], moved);

  // The record now goes by the new id only, so removing the old id finds nothing and leaves the
  // new record in place.
  EXPECT_FALSE(UnregisterTypeLibrary(kLib));
  EXPECT_TRUE(UnregisterTypeLibrary(moved.libid));
  EXPECT_TRUE(ListTypeLibraries().empty());
  EXPECT_EQ(ListLibraryClasses().size(), 1u);  // classes untouched

  TypeLibRegistration bad = lib;
  // The file writes lists with commas between the entries, as in the member list above, so a name
  // with a comma could not be read back as one entry and is refused.
  bad.references = {"V6,Urave"};
  EXPECT_EQ(Caught([&] { RegisterTypeLibrary(bad); }).Number(), kErrInvalidCall);
}

}  // namespace
}  // namespace automation
