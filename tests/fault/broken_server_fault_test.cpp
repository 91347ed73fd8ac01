// Broken servers: a file that is not a database, a read-only new-year
// database, a missing previous-year table, a full disk. Each run fails
// cleanly (exit status 1, a message) and changes nothing.
//
// These run on the embedded server in-process only: each fault is one of its
// files (its bytes, its permissions, the disk under it), which a client of
// a SQL Server never sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fault_support.h"

namespace tqfault {
namespace {

constexpr std::int64_t kRows = 300;

std::string Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Content of every database that still is one, and the bytes of every
// file, so that a broken file can be compared as well.
struct Snapshot {
  std::map<std::string, std::string> bytes;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const fs::path& dir) {
  Snapshot s;
  for (const auto& e : fs::directory_iterator(dir)) {
    s.bytes[e.path().filename().string()] = Bytes(e.path());
  }
  return s;
}

std::string Diff(const Snapshot& a, const Snapshot& b) {
  std::string out;
  for (const auto& [name, bytes] : a.bytes) {
    auto it = b.bytes.find(name);
    if (it == b.bytes.end())
      out += " " + name + " (gone)";
    else if (it->second != bytes)
      out += " " + name + " (changed)";
  }
  for (const auto& [name, bytes] : b.bytes) {
    if (!a.bytes.count(name)) out += " " + name + " (new)";
  }
  return out;
}

void WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

struct BrokenCase {
  std::string name;
  std::function<void(const fs::path& server)> brake;
  std::vector<std::string> says;  // fragments the messages must hold (lower case)
};

class BrokenServer : public ::testing::Test {
 protected:
  void SetUp() override {
    pristine_ = scratch_.Path() / "pristine";
    ASSERT_NO_FATAL_FAILURE(MakeDemo(pristine_, kRows, scratch_.Path()));
  }

  // Runs the carry-forward on a broken copy and checks that it failed
  // cleanly: status 1, a message, every file byte for byte as before.
  void ExpectCleanFailure(const fs::path& server, const std::vector<std::string>& says,
                          const Program& program = {}) {
    const Snapshot before = Take(server);
    ProcResult r = RunProgram(RunArgs(server), scratch_.Path(), program);
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    std::string text = r.out + r.err;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const std::string& fragment : says) {
      EXPECT_NE(text.find(fragment), std::string::npos)
          << "the message does not say \"" << fragment << "\": " << r.Describe();
    }
    const Snapshot after = Take(server);
    EXPECT_TRUE(before == after) << "files changed:" << Diff(before, after);
  }

  ScratchDir scratch_;
  fs::path pristine_;
};

TEST_F(BrokenServer, EachBrokenPieceFailsCleanlyAndChangesNothing) {
  const std::string junk = "this is a text file, not a database\n";
  const std::vector<BrokenCase> cases = {
      {"new-year file is not a database",
       [&](const fs::path& s) { WriteFile(s / "ACCT001_2026.db", junk); },
       {"not a database", "acct001_2026"}},
      {"previous-year file is not a database",
       [&](const fs::path& s) { WriteFile(s / "ACCT001_2025.db", junk); },
       {"not a database", "acct001_2025"}},
      {"workflow file is not a database",
       [&](const fs::path& s) { WriteFile(s / "n6workflow.db", junk); },
       {"not a database", "n6workflow"}},
      {"new-year file is empty",
       [&](const fs::path& s) { WriteFile(s / "ACCT001_2026.db", ""); },
       {}},
      {"previous-year table missing",
       [&](const fs::path& s) { NativeExec(s / "ACCT001_2025.db", "drop table hy_issue"); },
       {"hy_issue"}},
      {"previous-year header table missing",
       [&](const fs::path& s) { NativeExec(s / "ACCT001_2025.db", "drop table HY_MOMain"); },
       {"hy_momain"}},
      {"workflow table missing",
       [&](const fs::path& s) { NativeExec(s / "n6workflow.db", "drop table UpdateAccountInfo"); },
       {"updateaccountinfo"}},
      {"workflow database missing",
       [&](const fs::path& s) { fs::remove(s / "n6workflow.db"); },
       {"n6workflow"}},
      {"system file is not a database",
       [&](const fs::path& s) { WriteFile(s / "tqsystem.db", junk); },
       {"not a database", "tqsystem"}},
      {"registry table missing",
       [&](const fs::path& s) { NativeExec(s / "tqsystem.db", "drop table UA_ACCOUNT_SUB"); },
       {"ua_account_sub"}},
      {"system database missing",
       [&](const fs::path& s) { fs::remove(s / "tqsystem.db"); },
       {"tqsystem"}},
      {"previous-year database missing",
       [&](const fs::path& s) { fs::remove(s / "ACCT001_2025.db"); },
       {"acct001_2025"}},
      {"previous year a symbolic link to the new year",
       [&](const fs::path& s) {
         fs::remove(s / "ACCT001_2025.db");
         fs::create_symlink("ACCT001_2026.db", s / "ACCT001_2025.db");
       },
       {"\"acct001_2026\": its file is the file of database \"acct001_2025\""}},
      {"previous year a hard link to the new year",
       [&](const fs::path& s) {
         fs::remove(s / "ACCT001_2025.db");
         fs::create_hard_link(s / "ACCT001_2026.db", s / "ACCT001_2025.db");
       },
       {"\"acct001_2026\": its file is the file of database \"acct001_2025\""}},
  };
  int n = 0;
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE("case: " + c.name);
    const fs::path server = scratch_.Path() / ("case" + std::to_string(++n));
    CopyServer(pristine_, server);
    c.brake(server);
    ExpectCleanFailure(server, c.says);
  }
}

TEST_F(BrokenServer, SystemFileThatIsNotADatabaseIsRefusedAndChangesNothing) {
  // The component would go past the failing registry update and commit the
  // tables; the program sees before the run that the update cannot succeed
  // and refuses, naming the database.
  const fs::path server = scratch_.Path() / "system";
  CopyServer(pristine_, server);
  WriteFile(server / "tqsystem.db", "not a database at all\n");
  ExpectCleanFailure(server,
                     {"cannot open database \"tqsystem\": file is not a database",
                      "nothing was changed"});
}

TEST_F(BrokenServer, ReadOnlyNewYearDatabaseFailsCleanly) {
  // The new year's file is read-only to the user who runs the program; the
  // folder and every other database are that user's to write. Root writes
  // through file modes, so root's tests run the program as an ordinary user.
  const fs::path server = scratch_.Path() / "readonly";
  CopyServer(pristine_, server);
  std::string why_not;
  const std::optional<Program> program = tqtest::OrdinaryUserProgram(scratch_.Path(), &why_not);
  if (!program) GTEST_SKIP() << why_not;
  fs::permissions(server / "ACCT001_2026.db",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ExpectCleanFailure(server, {"read-only"}, *program);
}

TEST_F(BrokenServer, RegistryThatCannotBeReadOrWrittenIsRefusedBeforeTheRun) {
  // The component goes past a failed registry update; the program must not
  // start a run whose registry update cannot succeed, and must say truly
  // why.
  struct Case {
    const char* file;
    fs::perms mode;
    const char* says;
  };
  const fs::perms read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const Case cases[] = {
      {"tqsystem.db", read, "tqsystem.db cannot be written (permission denied)"},
      {"tqsystem.db", fs::perms::none, "tqsystem.db cannot be read (permission denied)"},
      {"n6workflow.db", read, "n6workflow.db cannot be written (permission denied)"},
      {"n6workflow.db", fs::perms::none, "n6workflow.db cannot be read (permission denied)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.says);
    const fs::path server = scratch_.Path() / ("registry" + std::to_string(++n));
    CopyServer(pristine_, server);
    std::string why_not;
    const std::optional<Program> program = tqtest::OrdinaryUserProgram(scratch_.Path(), &why_not);
    if (!program) GTEST_SKIP() << why_not;
    fs::permissions(server / c.file, c.mode);
    ExpectCleanFailure(server, {c.says, "nothing was changed"}, *program);
  }
}

TEST_F(BrokenServer, FullDiskFailsCleanly) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a small file system needs root";
  // A tmpfs just larger than the server: the purge's journal and the copies
  // run out of room part-way.
  const fs::path mount = scratch_.Path() / "small";
  fs::create_directory(mount);
  std::uintmax_t size = 0;
  for (const auto& e : fs::directory_iterator(pristine_)) size += fs::file_size(e.path());
  const std::string opts = "size=" + std::to_string(size + 96 * 1024);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mount};
  const fs::path server = mount / "server";
  CopyServer(pristine_, server);
  ExpectCleanFailure(server, {"full"});
}

// A tmpfs of its own for one test, unmounted at the end.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, std::uintmax_t bytes) : path_(at) {
    fs::create_directory(path_);
    const std::string opts = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }

  // A fresh copy of `server` on the disk, with a filler file that leaves
  // `room` bytes free.
  fs::path Prepare(const fs::path& server, std::uintmax_t room) {
    fs::remove_all(path_ / "server");
    fs::remove(path_ / "filler");
    CopyServer(server, path_ / "server");
    Fill(room);
    return path_ / "server";
  }
  // A filler file that leaves `room` bytes free.
  void Fill(std::uintmax_t room) {
    struct statvfs st {};
    ::statvfs(path_.c_str(), &st);
    const std::uintmax_t free = static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
    if (free > room) {
      const int fd = ::open((path_ / "filler").c_str(), O_CREAT | O_WRONLY, 0600);
      EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(free - room)), 0);
      ::close(fd);
    }
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
  bool mounted_ = false;
};

// The trace meets a full disk part-way: the run is committed all the same,
// says that its trace is incomplete, and its exit status is the run's.
TEST_F(BrokenServer, TraceOnAFullDiskDoesNotChangeTheOutcome) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a small file system needs root";
  SmallDisk disk(scratch_.Path() / "small", 1 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  disk.Fill(4096);
  const fs::path server = scratch_.Path() / "server";
  CopyServer(pristine_, server);
  const fs::path trace = disk.Path() / "trace.jsonl";
  const ProcResult r = RunProgram(RunArgs(server, "001", "2026", trace), scratch_.Path());
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_NE(r.out.find("The carry-forward was committed."), std::string::npos) << r.Describe();
  EXPECT_NE(r.out.find("the trace file " + trace.string() + " could not be written completely"),
            std::string::npos)
      << r.Describe();
}

// The registry insert, whose failure the component ignores, meets the full
// disk: SQLite has then rolled the whole transaction back, and the run must
// not go on in autocommit (emptying the workflow table on its own). Every
// room from "the run completes" downwards until the disk fills before the
// registry insert is tried; each failing run changes nothing and names the
// full disk, with and without --dry-run.
TEST_F(BrokenServer, FullDiskAtTheIgnoredRegistryInsertChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a small file system needs root";
  std::uintmax_t size = 0;
  for (const auto& e : fs::directory_iterator(pristine_)) size += fs::file_size(e.path());
  SmallDisk disk(scratch_.Path() / "small", 2 * size + (1 << 20));
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path trace = scratch_.Path() / "trace.jsonl";
  auto run = [&](std::uintmax_t room, bool dry_run) {
    const fs::path server = disk.Prepare(pristine_, room);
    std::vector<std::string> args = RunArgs(server, "001", "2026", trace);
    if (dry_run) args.push_back("--dry-run");
    fs::remove(trace);
    return RunProgram(args, scratch_.Path());
  };

  // The least room (to a page) in which the run completes.
  constexpr std::uintmax_t kPage = 4096;
  std::uintmax_t low = 0;                  // fails
  std::uintmax_t high = size + (1 << 20);  // completes
  ASSERT_EQ(run(high, false).exit_code, 0);
  while (high - low > kPage) {
    const std::uintmax_t mid = (low + high) / 2 / kPage * kPage;
    (run(mid, false).exit_code == 0 ? high : low) = mid;
  }

  // Downwards, until the disk fills before the run reaches the registry.
  bool registry_hit = false;
  bool reached_registry = true;
  for (std::uintmax_t room = low; room >= kPage && reached_registry; room -= kPage) {
    reached_registry = false;
    for (bool dry_run : {false, true}) {
      SCOPED_TRACE((dry_run ? "dry run, room " : "room ") + std::to_string(room));
      const fs::path server = disk.Prepare(pristine_, room);
      const Snapshot before = Take(server);
      std::vector<std::string> args = RunArgs(server, "001", "2026", trace);
      if (dry_run) args.push_back("--dry-run");
      fs::remove(trace);
      const ProcResult r = RunProgram(args, scratch_.Path());
      const Snapshot after = Take(server);
      EXPECT_TRUE(before == after) << "files changed:" << Diff(before, after);
      bool full = false;
      for (const TraceOp& op : ReadTrace(trace)) {
        const bool registry_insert = op.sql.starts_with("INSERT INTO tqsystem..UA_ACCOUNT_SUB");
        reached_registry = reached_registry || registry_insert;
        if (!op.error || op.error->find("database or disk is full") == std::string::npos) continue;
        full = true;
        registry_hit = registry_hit || registry_insert;
      }
      // A dry run needs no room for the commit and may complete.
      if (!full && dry_run) continue;
      EXPECT_TRUE(full) << r.Describe();
      EXPECT_EQ(r.exit_code, 1) << r.Describe();
      EXPECT_NE((r.out + r.err).find("database or disk is full"), std::string::npos)
          << r.Describe();
    }
  }
  EXPECT_TRUE(registry_hit) << "no room made the registry insert meet the full disk";
}

}  // namespace
}  // namespace tqfault
