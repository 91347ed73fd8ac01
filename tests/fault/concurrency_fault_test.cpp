// Two carry-forwards started at the same moment on one server: one
// completes; the other waits for it and completes too, or fails with a
// clear error; the data end as one complete run leaves them and nothing is
// corrupted.
//
// On the embedded server in-process only: two processes that write the same
// files meet in SQLite's file locks, which this is about; through the front
// end both runs would be sessions of one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>
#include <vector>

#include "fault_support.h"

namespace tqfault {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A failure that tells the user that another run holds the databases.
bool SaysLocked(const ProcResult& r) {
  const std::string text = Lower(r.out + r.err);
  for (const char* word : {"lock", "busy", "in use"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

TEST(ConcurrentRuns, OneCompletesAndTheOtherWaitsOrFailsClearly) {
  const bool full = FullRun();
  const std::int64_t rows = full ? 200000 : 3000;
  const int rounds = full ? 6 : 2;
  ScratchDir scratch;
  const fs::path pristine = scratch.Path() / "pristine";
  ASSERT_NO_FATAL_FAILURE(MakeDemo(pristine, rows, scratch.Path()));
  const ServerState before = InspectServer(pristine);

  const fs::path reference = scratch.Path() / "reference";
  CopyServer(pristine, reference);
  ProcResult ref = RunProgram(RunArgs(reference), scratch.Path());
  ASSERT_EQ(ref.exit_code, 0) << ref.Describe();
  const ServerState after = InspectServer(reference);

  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path work = scratch.Path() / ("work" + std::to_string(round));
    CopyServer(pristine, work);
    const Program program;
    const auto argv = program.Argv(RunArgs(work));
    const ChildOptions options = program.Options({.env = ProgramEnv(scratch.Path())});
    Child a(argv, options);
    Child b(argv, options);
    ProcResult ra = a.Wait();
    ProcResult rb = b.Wait();
    std::cout << "[ outcome  ] round " << round << ": exits " << ra.exit_code << " and "
              << rb.exit_code << " after " << int(ra.wall_ms) << " and " << int(rb.wall_ms)
              << " ms\n";

    for (const ProcResult* r : {&ra, &rb}) {
      EXPECT_FALSE(r->timed_out) << "a run hung: " << r->Describe();
      EXPECT_EQ(r->signal, 0) << "a run crashed: " << r->Describe();
      EXPECT_TRUE(r->exit_code == 0 || r->exit_code == 1) << r->Describe();
    }
    EXPECT_TRUE(ra.exit_code == 0 || rb.exit_code == 0) << "neither run completed\n--- A:\n"
                                                        << ra.Describe() << "\n--- B:\n"
                                                        << rb.Describe();
    for (const ProcResult* r : {&ra, &rb}) {
      if (r->exit_code == 1) {
        EXPECT_TRUE(SaysLocked(*r)) << "the failing run does not say that the databases were "
                                       "in use: "
                                    << r->Describe();
      }
    }

    const ServerState now = InspectServer(work);
    for (const auto& [name, state] : now) EXPECT_EQ(state.integrity, "ok") << name;
    EXPECT_EQ(now.at(kPrevYear).content, before.at(kPrevYear).content);
    for (const char* db : {kNewYear, kSystem, kWorkflow}) {
      EXPECT_EQ(now.at(db), after.at(db)) << db << " differs from one complete run's result";
    }
    EXPECT_EQ(StrayFiles(work), std::vector<std::string>{}) << "journals left behind";
  }
}

}  // namespace
}  // namespace tqfault
