// Carry-forwards through the FreeTDS driver in the sanitizer build, run
// again and again: each must end with its own outcome, never with a fault
// of the leak checker at exit. The fault this guards against came about
// once in some 128 such runs (leak_check_test.cpp shows it every time);
// the full variant's 500 runs would almost surely meet it, the quick one
// keeps the test itself working.
#include <gtest/gtest.h>

#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "front_end_process.h"

namespace tqfault {
namespace {

TEST(LeakCheckAtExit, RepeatedRunsThroughTheOdbcDriverEndWithTheirOwnOutcome) {
  if (!tqtest::kLeakCheckedBuild)
    GTEST_SKIP() << "only the sanitizer build checks for leaks at exit";
  const int workers = FullRun() ? 4 : 1;
  const int runs_each = FullRun() ? 125 : 3;
  ScratchDir scratch;
  const fs::path pristine = scratch.Path() / "pristine";
  ASSERT_NO_FATAL_FAILURE(MakeDemo(pristine, 60, scratch.Path()));

  std::mutex mutex;
  std::vector<std::string> failures;
  // Each worker has its own server, front end and registry.
  auto work = [&](int worker) {
    auto fail = [&](const std::string& why) {
      std::lock_guard lock(mutex);
      failures.push_back("worker " + std::to_string(worker) + ": " + why);
    };
    try {
      const fs::path own = scratch.Path() / ("worker" + std::string(1, char('a' + worker)));
      const fs::path server = own / "server";
      fs::create_directories(own);
      CopyServer(pristine, server);
      tqtest::FrontEnd front(server, {}, tqtest::kFrontEndPassword);
      std::vector<std::string> args = RunArgs(server);
      args[1] = "--connection";
      args[2] = tqtest::FrontEndConnection(front.port(), "ACCT001_2026");
      Program program;
      program.env = {std::string("CARRYFORWARD_PASSWORD=") + tqtest::kFrontEndPassword};
      for (int i = 0; i < runs_each; ++i) {
        const ProcResult r = RunProgram(args, own, program);
        if (r.exit_code == 0) continue;
        fail("run " + std::to_string(i + 1) + ": " + r.Describe());
        return;
      }
    } catch (const std::exception& e) {
      fail(e.what());
    }
  };
  std::vector<std::thread> threads;
  for (int w = 1; w < workers; ++w) threads.emplace_back(work, w);
  work(0);
  for (auto& t : threads) t.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace tqfault
