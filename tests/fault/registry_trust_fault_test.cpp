// The automation registry decides which library the program loads, so it
// believes only files that the current user and root alone can change. These
// tests play the other user: the real program runs as root and as the
// unprivileged user 65534, against registries and libraries that the other
// could have written, and a library whose constructor leaves a mark shows
// whether any of that user's code ran.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fault_support.h"

namespace tqfault {
namespace {

constexpr uid_t kNobody = 65534;

mode_t ModeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

uid_t OwnerOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_uid;
}

void Chown(const fs::path& p, uid_t uid) {
  ASSERT_EQ(::lchown(p.c_str(), uid, static_cast<gid_t>(uid)), 0) << p;
}

std::string Slurped(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RegistryTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
    // The scratch folder: root's, reachable by the other user.
    fs::permissions(scratch_.Path(), fs::perms(0755));
    // The program and its libraries must be reachable by uid 65534, and the
    // build folder may not be: both users run a copy in the scratch folder.
    program_ = tqtest::CopyProgram(scratch_.Path() / "program");
    ProcResult help = Run({program_.string(), "--help"}, registry_, kNobody);
    if (help.exit_code != 0)
      GTEST_SKIP() << "uid 65534 cannot run " << program_ << ": " << help.Describe();
    marks_ = scratch_.Path() / "marks";
    fs::create_directory(marks_);
    fs::permissions(marks_, fs::perms(0777));  // either user may leave a mark
    server_ = scratch_.Path() / "server";
    ASSERT_NO_FATAL_FAILURE(MakeDemo(server_, 60, scratch_.Path()));
  }

  // Runs `argv` (argv[0] a path) as `uid` (root when not given) with
  // `registry` as the automation registry and the marker armed; `env`
  // entries replace the defaults.
  ProcResult Run(const std::vector<std::string>& argv, const fs::path& registry,
                 std::optional<uid_t> uid = std::nullopt, std::vector<std::string> env = {}) {
    std::vector<std::string> all = ProgramEnv(scratch_.Path());
    all.push_back("TQ_AUTOMATION_REGISTRY=" + registry.string());
    all.push_back("TQ_FAULT_MARKER=" + (marks_ / "mark").string());
    all.insert(all.end(), env.begin(), env.end());
    Child child(argv, {.env = all, .run_as = uid});
    return child.Wait();
  }
  ProcResult Program(std::vector<std::string> args, const fs::path& registry,
                     std::optional<uid_t> uid = std::nullopt, std::vector<std::string> env = {}) {
    args.insert(args.begin(), program_.string());
    return Run(args, registry, uid, std::move(env));
  }
  std::string Mark() const { return Slurped(marks_ / "mark"); }

  ScratchDir scratch_;
  fs::path registry_ = scratch_.Path() / "registry.txt";
  fs::path program_;
  fs::path marks_;
  fs::path server_;
};

TEST_F(RegistryTrust, ARegistryOrLibraryTheOtherUserCouldChangeRunsNoneOfTheirCode) {
  ASSERT_EQ(Program({"register"}, registry_).exit_code, 0);
  EXPECT_EQ(ModeOf(registry_), 0600u);
  // The other user's library, in a folder of theirs.
  const fs::path evil_dir = scratch_.Path() / "evil";
  const fs::path evil = evil_dir / "libtqhyjz.so";
  fs::create_directory(evil_dir);
  fs::copy_file(TQ_FAULT_MARKER_LIBRARY, evil);
  fs::permissions(evil, fs::perms(0755));
  Chown(evil, kNobody);
  Chown(evil_dir, kNobody);

  // A registry file everyone may write: the other user's own program run
  // refuses to change it, but nothing stops a plain write as that user.
  fs::permissions(registry_, fs::perms(0666));
  ProcResult reg = Program({"register", evil.string()}, registry_, kNobody);
  EXPECT_EQ(reg.exit_code, 1) << reg.Describe();
  EXPECT_NE(reg.err.find("Refusing the registry file " + registry_.string()), std::string::npos)
      << reg.Describe();
  EXPECT_EQ(Mark(), "");
  // The other user's rewrite: every class record points at their library.
  const std::string text = Slurped(registry_);
  std::string rewritten;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    const std::size_t tab = line.rfind('\t');
    if (line.rfind("class\t", 0) == 0) line = line.substr(0, tab + 1) + evil.string();
    rewritten += line + "\n";
    start = end == std::string::npos ? text.size() : end + 1;
  }
  const fs::path script = scratch_.Path() / "rewritten";
  std::ofstream(script) << rewritten;
  fs::permissions(script, fs::perms(0644));
  ProcResult write =
      Run({"/bin/sh", "-c", "cat " + script.string() + " > " + registry_.string()}, registry_,
          kNobody);
  ASSERT_EQ(write.exit_code, 0) << write.Describe();
  ASSERT_NE(Slurped(registry_).find(evil.string()), std::string::npos);

  const ServerState before = InspectServer(server_);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string says;
  } cases[] = {
      {"registry file everyone may write", [] {},
       "Refusing the registry file " + registry_.string() +
           ": users other than its owner may write it (mode 0666)"},
      {"library of the other user",
       [&] {
         fs::permissions(registry_, fs::perms(0644));
         Chown(evil_dir, 0);
       },
       "Refusing the library " + evil.string() + ": it belongs to nobody (uid 65534)"},
      {"library in the other user's folder",
       [&] {
         Chown(evil, 0);
         Chown(evil_dir, kNobody);
       },
       "Refusing the library " + evil.string() + ": its folder " + evil_dir.string() +
           ": it belongs to nobody (uid 65534)"},
      {"library in a folder everyone may write",
       [&] {
         Chown(evil_dir, 0);
         fs::permissions(evil_dir, fs::perms(0777));
       },
       "its folder " + evil_dir.string() + ": users other than its owner may write it (mode 0777)"},
      {"library everyone may write",
       [&] {
         fs::permissions(evil_dir, fs::perms(0755));
         fs::permissions(evil, fs::perms(0666));
       },
       "Refusing the library " + evil.string() +
           ": users other than its owner may write it (mode 0666)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ProcResult run = Program(RunArgs(server_), registry_);
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.Describe();
    EXPECT_EQ(Mark(), "") << "the other user's library ran";
    EXPECT_TRUE(InspectServer(server_) == before) << "the server changed";
  }
}

TEST_F(RegistryTrust, AnUnprivilegedUserKeepsARegistryOfTheirOwnThatRootDoesNotBelieve) {
  const fs::path home = scratch_.Path() / "home";
  fs::create_directory(home);
  Chown(home, kNobody);
  const fs::path registry = home / "cfg" / "tqhyjz" / "registry";
  // The folders and the file are the user's alone whatever the umask.
  const mode_t old = ::umask(0);
  ProcResult reg = Program({"register"}, registry, kNobody);
  ::umask(old);
  ASSERT_EQ(reg.exit_code, 0) << reg.Describe();
  for (const fs::path& p : {home / "cfg", home / "cfg" / "tqhyjz"}) {
    EXPECT_EQ(ModeOf(p), 0700u) << p;
    EXPECT_EQ(OwnerOf(p), kNobody) << p;
  }
  EXPECT_EQ(ModeOf(registry), 0600u);
  EXPECT_EQ(OwnerOf(registry), kNobody);

  // The user carries a server of theirs forward with it (root's library).
  const fs::path server = home / "server";
  CopyServer(server_, server);
  Chown(server, kNobody);
  for (const auto& e : fs::directory_iterator(server)) Chown(e.path(), kNobody);
  ProcResult run = Program(RunArgs(server), registry, kNobody);
  EXPECT_EQ(run.exit_code, 0) << run.Describe();

  // Root does not take that user's word for which library to load.
  const ServerState before = InspectServer(server_);
  ProcResult as_root = Program(RunArgs(server_), registry);
  EXPECT_EQ(as_root.exit_code, 1) << as_root.Describe();
  EXPECT_NE(as_root.err.find("Refusing the registry file " + registry.string() + ": its folder " +
                             registry.parent_path().string() + ": it belongs to nobody (uid 65534)"),
            std::string::npos)
      << as_root.Describe();
  EXPECT_TRUE(InspectServer(server_) == before);
  EXPECT_EQ(Mark(), "");
}

TEST_F(RegistryTrust, WithoutHomeTheRegistryIsInTheUsersHomeNeverInTheCurrentFolder) {
  struct passwd* pw = ::getpwuid(kNobody);
  ASSERT_NE(pw, nullptr);
  const std::string expected = std::string(pw->pw_dir) + "/.config/tqhyjz/registry";
  const fs::path cwd = scratch_.Path() / "cwd";
  fs::create_directory(cwd);
  Chown(cwd, kNobody);
  ProcResult r =
      Run({"/bin/sh", "-c", "cd " + cwd.string() + " && exec " + program_.string() + " register"},
          "", kNobody, {"HOME=", "XDG_CONFIG_HOME="});
  EXPECT_FALSE(fs::exists(cwd / ".config")) << r.Describe();
  if (fs::exists(expected)) {
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
  } else {
    // The usual home of uid 65534 does not exist: the message names it.
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.Describe();
  }
}

TEST_F(RegistryTrust, ADeviceOrALinkToOneIsNeverReplaced) {
  const fs::path device = scratch_.Path() / "null";
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  const fs::path link = scratch_.Path() / "link";
  fs::create_symlink(device, link);
  for (const fs::path& registry : {device, link}) {
    SCOPED_TRACE(registry.string());
    for (const char* command : {"register", "unregister"}) {
      ProcResult r = Program({command}, registry);
      EXPECT_EQ(r.exit_code, 1) << r.Describe();
      EXPECT_NE(r.err.find("Refusing the registry file " + registry.string()), std::string::npos)
          << r.Describe();
      EXPECT_NE(r.err.find("it is a device, not a file"), std::string::npos) << r.Describe();
    }
    ProcResult run = Program(RunArgs(server_), registry);
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    EXPECT_NE(run.err.find("it is a device"), std::string::npos) << run.Describe();
  }
  EXPECT_EQ(fs::symlink_status(device).type(), fs::file_type::character);
  EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
}  // namespace tqfault
