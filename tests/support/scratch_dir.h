// ScratchDir: a fresh folder for one test, removed with everything in it
// when the test is done.
//
//   tqtest::ScratchDir scratch;
//   const std::filesystem::path server = scratch.Path() / "server";
//
// The folder is made under the system's temporary folder ($TMPDIR or /tmp)
// and its name holds letters only: the component derives the previous
// year's connection string by replacing the year's digits wherever they
// occur, so a folder name with "2026" in it would change what a run opens.
// With TQ_FAULT_KEEP set the folder is kept for inspection.
#pragma once

#include <filesystem>

namespace tqtest {

class ScratchDir {
 public:
  // Creates the folder (mode 700, as mkdtemp does); throws
  // std::runtime_error when it cannot.
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tqtest
