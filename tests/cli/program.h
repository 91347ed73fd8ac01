// Runs the real `carryforward` program as a user would, and reads the
// server's files directly to see what it did.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace clitest {

struct Outcome {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Where the program runs, when not as the test does.
struct Launch {
  // Standard output goes to this file (opened for writing, e.g. /dev/full)
  // instead of to the test; Outcome::out stays empty.
  std::filesystem::path stdout_file;
  // The program starts in this folder, which is removed before it runs: its
  // current folder no longer exists.
  std::filesystem::path removed_folder;
};

// Runs the program with `args`, the environment of the test plus `env`
// (NAME=value entries, which replace the test's), and `input` on standard
// input (a pipe, so never a terminal).
Outcome RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   const std::string& input = {}, const Launch& launch = {});

// The same with standard input, output and error on one pseudo-terminal;
// `out` holds everything written to it, `input` is typed at the start.
Outcome RunOnTerminal(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, const std::string& input = {});

// Every file of a folder and its bytes, by file name.
std::map<std::string, std::string> FileBytes(const std::filesystem::path& dir);

// The rows of a native query, each as one text ("|" between values, NULL
// as "NULL", blobs as x'..'), sorted, so that two row sets compare as
// multisets.
// `attach` names further files by schema name (schema, file).
std::vector<std::string> SortedRows(
    const std::filesystem::path& db, const std::string& sql,
    const std::vector<std::pair<std::string, std::filesystem::path>>& attach = {});
// Every table of a database file with its rows, row-version columns left
// out (the server fills them anew on every insert).
std::map<std::string, std::vector<std::string>> DumpDatabase(const std::filesystem::path& db);
// Runs a native script on a database file.
void Native(const std::filesystem::path& db, const std::string& script);
// The column names of a table, row-version columns left out, in table order.
std::vector<std::string> DataColumns(const std::filesystem::path& db, const std::string& table);

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace clitest
