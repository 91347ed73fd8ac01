#include "program.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace tqtest {

namespace fs = std::filesystem;

fs::path ProgramPath() { return fs::path(TQ_CARRYFORWARD); }

fs::path RegistryFile(const fs::path& scratch) { return scratch / "registry.txt"; }

fs::path StateFolder(const fs::path& scratch) { return scratch / "state"; }

std::vector<std::string> ProgramEnv(const fs::path& scratch) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                   "exitcode=" + std::to_string(kSanitizerExit);
  return {"TQ_AUTOMATION_REGISTRY=" + RegistryFile(scratch).string(),
          "XDG_STATE_HOME=" + StateFolder(scratch).string(), "NO_COLOR=1",
          "ASAN_OPTIONS=" + asan_options};
}

std::vector<std::string> Program::Argv(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{path.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ChildOptions Program::Options(ChildOptions options) const {
  options.env.insert(options.env.end(), env.begin(), env.end());
  if (run_as) options.run_as = run_as;
  return options;
}

ProcResult Program::Run(const std::vector<std::string>& args, const ChildOptions& options) const {
  return tqtest::Run(Argv(args), Options(options));
}

namespace {

// True when `uid` can run `file`: every folder on its path open to it.
bool CanExecute(uid_t uid, const fs::path& file) {
  const std::string path = file.string();
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const gid_t gid = static_cast<gid_t>(uid);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Copies `file` of the build tree to the same place under `dir`.
void CopyInto(const fs::path& file, const fs::path& dir) {
  const fs::path to = dir / fs::relative(file, fs::path(TQ_BUILD_ROOT));
  fs::create_directories(to.parent_path());
  fs::copy_file(file, to, fs::copy_options::overwrite_existing);
}

}  // namespace

fs::path CopyProgram(const fs::path& dir) {
  CopyInto(ProgramPath(), dir);
  for (const auto& e : fs::directory_iterator(fs::path(TQ_LIBRARY_DIR))) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.find(".so") != std::string::npos) CopyInto(e.path(), dir);
  }
  CopyInto(TQ_BUILD_CATALOG, dir);
  return dir / fs::relative(ProgramPath(), fs::path(TQ_BUILD_ROOT));
}

std::optional<Program> OrdinaryUserProgram(const fs::path& scratch, std::string* why_not) {
  if (::geteuid() != 0) return Program{};
  const fs::path dir = scratch / "program";
  Program program;
  program.path = CopyProgram(dir);
  program.env = {"TQ_AUTOMATION_REGISTRY=" + (dir / "registry.txt").string()};
  program.run_as = kUnprivilegedUid;
  GiveTo(program, scratch);
  if (!CanExecute(kUnprivilegedUid, program.path)) {
    if (why_not) {
      *why_not = "uid " + std::to_string(kUnprivilegedUid) + " cannot reach " +
                 program.path.string() +
                 ": a folder on its path is closed to other users (point TMPDIR at a folder "
                 "that every user may enter)";
    }
    return std::nullopt;
  }
  return program;
}

void GiveTo(const Program& program, const fs::path& path) {
  if (!program.run_as) return;
  const uid_t uid = *program.run_as;
  const gid_t gid = static_cast<gid_t>(uid);
  auto give = [&](const fs::path& p) {
    if (::lchown(p.c_str(), uid, gid) != 0) {
      throw std::system_error(errno, std::generic_category(), "chown " + p.string());
    }
  };
  give(path);
  if (fs::is_directory(path)) {
    for (const auto& e : fs::recursive_directory_iterator(path)) give(e.path());
  }
}

}  // namespace tqtest
