// What one session may hold, through the real tqsqlserver started with
// --max-memory: a value, a row, a request or a query's memory beyond it gets
// a clear error, the connection and the server go on, another session
// working at the same time is unharmed, and the process's peak memory stays
// far below what the same requests took without the limit.

#include <sys/types.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "front_end.h"
#include "scratch_dir.h"
#include "temp_server.h"

namespace tqtest {
namespace {

// The peak resident size of process `pid` in KiB (VmHWM), 0 when unknown.
long PeakKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

class MemoryLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.CreateDatabase(u"ACCT001_2026", "create table t(id int, label nvarchar(40));");
    front_ = std::make_unique<FrontEnd>(server_.Dir(), std::vector<std::string>{"--max-memory", "16M"});
  }

  // Runs the script `batches` (batches ending in "go" lines) through tsql;
  // the script goes through a file, as it may be larger than a pipe holds.
  std::string Tsql(const std::string& batches) {
    const std::filesystem::path script = scratch_.Path() / ("script" + std::to_string(scripts_++) + ".sql");
    std::ofstream(script, std::ios::binary) << kFrontEndPassword << "\n" << batches << "exit\n";
    std::string out;
    RunProgram({"/bin/sh", "-c",
                "exec tsql -H 127.0.0.1 -p " + std::to_string(front_->port()) +
                    " -U sa -P - -D ACCT001_2026 -t '|' < '" + script.string() + "'"},
               "", &out);
    return out;
  }

  TempServer server_;
  ScratchDir scratch_;
  std::unique_ptr<FrontEnd> front_;
  int scripts_ = 0;
};

TEST_F(MemoryLimitsTest, WhatExceedsASessionsLimitGetsAnErrorAndNothingElseIsHarmed) {
  // Another session inserts and reads while the others run over their limit.
  std::string bystander;
  std::thread other([&] {
    std::string batches;
    for (int k = 1; k <= 200; ++k) {
      batches += "insert into t values (" + std::to_string(k) + ", N'行 " + std::to_string(k) + "')\ngo\n";
    }
    batches += "select count(*), max(label) from t\ngo\n";
    bystander = Tsql(batches);
  });

  const struct {
    const char* name;
    std::string batch;
    const char* error;
  } cases[] = {
      {"one value of 200 MB", "select replicate(cast('x' as varchar(max)), 200000000)", "Msg 7119"},
      {"a text of 800M characters", "select replicate(cast(N'xy' as nvarchar(max)), 400000000)", "Msg 7119"},
      {"a value stored", "insert into t values (1, cast(replicate('xy', 20000000) as nvarchar(40)))", "Msg 7119"},
      {"a row beyond the session's memory",
       "select replicate('x', 3500000), replicate('y', 3500000), replicate('z', 3500000), "
       "replicate('v', 3500000), replicate('w', 3500000)",
       "Msg 701"},
      {"a request with a literal of 50 MB", "select '" + std::string(50'000'000, 'x') + "' v", "Msg 701"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Tsql(c.batch + "\ngo\nselect 'still here'\ngo\n");
    EXPECT_NE(out.find(c.error), std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(out.find("still here"), std::string::npos) << out.substr(0, 2000);
  }
  other.join();

  EXPECT_EQ(bystander.find("Msg "), std::string::npos) << bystander.substr(0, 2000);
  EXPECT_NE(bystander.find("200|行 99"), std::string::npos) << bystander.substr(bystander.size() - 500);
  EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select count(*) from t"), (Rows{{"200"}}));
  // Values within the limits still pass whole.
  const std::string within = Tsql("select datalength(replicate(cast('x' as varchar(max)), 3000000))\ngo\n");
  EXPECT_NE(within.find("3000000"), std::string::npos) << within.substr(0, 2000);
  // Without the limits each of these requests took from 0.8 to 2.2 GB; the
  // bound leaves room for a sanitizer's own memory.
  EXPECT_LT(PeakKib(front_->pid()), 500 * 1024);
}

TEST_F(MemoryLimitsTest, TheLimitIsRefusedOutsideItsRange) {
  for (const char* size : {"1M", "0", "lots", "65G", "16X", "999999999999G"}) {
    SCOPED_TRACE(size);
    EXPECT_THROW(FrontEnd(server_.Dir(), {"--max-memory", size}), std::runtime_error);
  }
}

}  // namespace
}  // namespace tqtest
