// The leak check at the end of a run in the sanitizer build: the real
// program, whose ODBC driver manager loads a library that places a dynamic
// thread-local block of the connecting thread where a sanitizer runtime
// misreads it (tls_block_library.cpp). The run fails to connect; the
// program must end with that failure, not with the leak checker's fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace clitest {
namespace {

TEST(LeakCheckAtExit, AThreadLocalBlockWhereTheRuntimeMisreadsItLeavesTheRunsOwnOutcome) {
  if (!tqtest::kLeakCheckedBuild)
    GTEST_SKIP() << "only the sanitizer build checks for leaks at exit";
  TempDir tmp;
  std::vector<std::string> env = tqtest::ProgramEnv(tmp.Path());
  env.push_back("CARRYFORWARD_PASSWORD=unused");
  const std::string connection = std::string("Provider=SQLOLEDB;Driver=") + TQ_TLS_BLOCK_LIBRARY +
                                 ";Data Source=127.0.0.1,1;Initial Catalog=ACCT001_2026;User ID=sa";
  const Outcome o = RunProgram(
      {"run", "--connection", connection, "--account", "001", "--year", "2026", "--yes"}, env);
  // Else the library could not do its part, and the run shows nothing.
  ASSERT_NE(o.err.find("tls block library: placed 16 bytes past a page boundary"),
            std::string::npos)
      << o.Describe();
  EXPECT_EQ(o.err.find("LeakSanitizer has encountered a fatal error"), std::string::npos)
      << o.Describe();
  EXPECT_EQ(o.exit_code, 1) << o.Describe();
  EXPECT_NE(o.err.find("Cannot connect to the server 127.0.0.1,1"), std::string::npos)
      << o.Describe();
}

}  // namespace
}  // namespace clitest
