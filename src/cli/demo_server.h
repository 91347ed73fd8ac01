// The sample server: a server folder with the system, workflow and two
// account databases (previous and new year) that a carry-forward can run on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace cli {

struct DemoOptions {
  std::filesystem::path dir;
  std::string account = "001";
  int year = 2026;           // the new year; the previous year is year - 1
  std::int64_t rows = 1000;  // rows of the previous year's carried tables, about
  // Accounts to create: `account` and the ids after it (DemoAccounts).
  // With more than one, their sizes differ (about rows, rows/2, rows*2,
  // rows/4, in turn) and the last one never started HY.
  int accounts = 1;
};

// The account ids of a sample server: `options.account` and, for several,
// the numbers after it in its width (001, 002, ...); empty when
// `options.account` is not a number and more than one is asked for.
std::vector<std::string> DemoAccounts(const DemoOptions& options);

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
