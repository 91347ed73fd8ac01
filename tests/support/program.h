// The real `carryforward` program as the end-to-end and fault tests run it.
//
//   tqtest::ScratchDir scratch;
//   const tqtest::Program program;  // the built program, as the test's user
//   tqtest::ProcResult r = program.Run({"demo", (scratch.Path() / "s").string()},
//                                      {.env = tqtest::ProgramEnv(scratch.Path())});
//
// Cases that need an ordinary user's view of file permissions (root passes
// over file modes) get their Program from OrdinaryUserProgram.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace tqtest {

// The built program (build/bin/carryforward).
std::filesystem::path ProgramPath();

// The exit status of a program that a sanitizer stopped.
inline constexpr int kSanitizerExit = 86;

// Whether this build runs LeakSanitizer's check when a program ends (the
// sanitizer build), as the test itself was built.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kLeakCheckedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kLeakCheckedBuild = true;
#else
inline constexpr bool kLeakCheckedBuild = false;
#endif
#else
inline constexpr bool kLeakCheckedBuild = false;
#endif

// The automation registry file of the runs whose environment is
// ProgramEnv(scratch).
std::filesystem::path RegistryFile(const std::filesystem::path& scratch);

// The state folder (XDG_STATE_HOME, which holds the kept history of runs)
// of the runs whose environment is ProgramEnv(scratch).
std::filesystem::path StateFolder(const std::filesystem::path& scratch);

// The environment every run of a test gets: its own automation registry
// (RegistryFile(scratch)), its own state folder (StateFolder(scratch)), no
// colour, and kSanitizerExit for sanitizer
// reports (so that a report is never taken for a clean failure).
std::vector<std::string> ProgramEnv(const std::filesystem::path& scratch);

// How a test runs the program: which executable, with what added to every
// run's environment, as which user.
struct Program {
  std::filesystem::path path = ProgramPath();
  std::vector<std::string> env;  // NAME=value, over the run's own entries
  std::optional<uid_t> run_as;   // nullopt: the test's own user

  // The argument vector of `path` with `args`.
  std::vector<std::string> Argv(const std::vector<std::string>& args) const;
  // `options` with this program's environment entries and user added; for a
  // Child that a test watches or kills: Child(program.Argv(args), program.Options()).
  ChildOptions Options(ChildOptions options = {}) const;
  // Runs the program with `args` to its end.
  ProcResult Run(const std::vector<std::string>& args, const ChildOptions& options = {}) const;
};

// Copies the build tree's program, the project's libraries (the folder that
// the program's $ORIGIN run path names) and the message catalogue under
// `dir`, in the same places (the build tree is laid out like an installed
// one); returns the copy's program. The copy runs from wherever it is, for
// every user who can reach `dir`, whoever may enter the build folder.
std::filesystem::path CopyProgram(const std::filesystem::path& dir);

// The unprivileged user that root's tests run the program as (nobody).
inline constexpr uid_t kUnprivilegedUid = 65534;

// A Program that runs as an ordinary user, for the cases that need an
// ordinary user's view of file permissions. When the tests run as an
// ordinary user that is the built program as that user. When they run as
// root (who passes over file modes) it is kUnprivilegedUid, and `scratch`
// (the test's scratch folder, with everything in it so far) is handed to
// that user; files made there later belong to root until given with GiveTo.
// That user runs CopyProgram(scratch/program), with an automation registry
// of its own in which the copy registers its own component library on
// first use. So nothing depends on where the checkout lives: a build
// folder inside a folder of mode 700 cannot be entered by that user.
// Returns nullopt and sets `why_not` when that user cannot reach `scratch`
// (a temporary folder inside one that others cannot enter, for example).
std::optional<Program> OrdinaryUserProgram(const std::filesystem::path& scratch,
                                           std::string* why_not);

// Makes `path` and everything under it belong to the user that `program`
// runs as (nothing to do for the test's own user), so that its runs meet
// exactly the permissions an ordinary owner meets.
void GiveTo(const Program& program, const std::filesystem::path& path);

}  // namespace tqtest
