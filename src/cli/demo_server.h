// The sample server: a server folder with the system, workflow and two
// account databases (previous and new year) that a carry-forward can run on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace cli {

struct DemoOptions {
  std::filesystem::path dir;
  std::string account = "001";
  int year = 2026;           // the new year; the previous year is year - 1
  std::int64_t rows = 1000;  // rows of the previous year's carried tables, about
};

// Reports progress: the database, the table, rows written so far and the
// table's total. Called often; the callee decides what to show.
using DemoProgress = std::function<void(const std::string& database, const std::string& table,
                                        std::int64_t done, std::int64_t total)>;

// Creates the sample server in `options.dir`, which must not exist or be an
// empty folder (an existing server is never overwritten). Raises
// automation::Error on failure, leaving no half-built database behind.
void CreateDemoServer(const DemoOptions& options, const DemoProgress& progress);

// The database name of an account and year: "ACCT<account>_<year>".
std::string AccountDatabase(const std::string& account, int year);

}  // namespace cli
