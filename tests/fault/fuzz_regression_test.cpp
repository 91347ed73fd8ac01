// Replays the inputs that once broke the statement translation, the
// connection-string parser or the TDS readers (fuzz/corpus-regressions/), and the fuzzers' seed
// corpora, through both entry points with the fuzzers' own property checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "tds_checks.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputFiles() {
  std::vector<fs::path> files;
  for (const char* dir : {"corpus-regressions", "corpus/translate", "corpus/connection_string", "corpus/tds"}) {
    fs::path root = fs::path(TQ_FUZZ_DIR) / dir;
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.is_regular_file() && entry.path().extension() != ".md") {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzRegression, EveryKeptInputKeepsTheProperties) {
  auto files = InputFiles();
  ASSERT_FALSE(files.empty()) << "no inputs found under " << TQ_FUZZ_DIR;
  for (const auto& file : files) {
    const std::string data = Slurp(file);
    EXPECT_EQ(tqfuzz::CheckTranslate(data), "") << "translation, input " << file;
    EXPECT_EQ(tqfuzz::CheckConnectionString(data), "") << "connection string, input " << file;
    EXPECT_EQ(tqfuzz::CheckTdsMessages(data), "") << "TDS readers, input " << file;
  }
}

}  // namespace
