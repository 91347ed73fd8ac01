// The checks on the file that `--trace` names (trace_file.h): a new file, a
// pipe, a terminal or an earlier trace is taken, never a file inside the
// server folder.
#include "trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

namespace cli {
namespace {

namespace fs = std::filesystem;

// The keys of one trace line, as RunObserver writes them.
constexpr std::array<std::string_view, 7> kTraceKeys = {"seq",  "db", "op",   "sql",
                                                        "rows", "ms", "error"};

bool IsTraceLine(const std::string& line) {
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || j.size() != kTraceKeys.size()) return false;
  return std::all_of(kTraceKeys.begin(), kTraceKeys.end(),
                     [&](std::string_view key) { return j.contains(key); });
}

// True when `file` holds nothing, or only lines that a trace writes.
bool IsEarlierTrace(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (IsTraceLine(line)) continue;
    // An unterminated last line: a write that a full disk cut short.
    return in.eof() && line.starts_with("{\"seq\":");
  }
  return in.eof();
}

bool IsSqliteFile(const fs::path& file) {
  constexpr std::string_view kHeader("SQLite format 3\0", 16);
  std::ifstream in(file, std::ios::binary);
  std::string head(kHeader.size(), '\0');
  return in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == kHeader;
}

// True when `path` or one of the folders above it is `dir` (the same folder,
// however reached).
bool IsWithin(const fs::path& path, const fs::path& dir) {
  std::error_code ec;
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    if (fs::equivalent(p, dir, ec)) return true;
    if (p == p.parent_path()) break;
  }
  return false;
}

// A terminal takes what is written to it and keeps nothing to overwrite.
bool IsTerminal(const fs::path& device) {
  const int fd = open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool tty = isatty(fd) == 1;
  close(fd);
  return tty;
}

// `path` with every symbolic link at its end followed, also one that leads
// to no file yet: writing through it would create that file.
fs::path FollowLinks(fs::path path, std::error_code& ec) {
  for (int hops = 0; fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
    if (hops == 40) {
      ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      return path;
    }
    const fs::path to = fs::read_symlink(path, ec);
    if (ec) return path;
    path = (to.is_absolute() ? to : path.parent_path() / to).lexically_normal();
  }
  ec.clear();  // a path that does not exist is not an error here
  return path;
}

}  // namespace

std::string TraceFileProblem(const std::string& trace, const fs::path& server_dir) {
  const std::string named = "The trace file " + trace;
  std::error_code ec;
  // What writing would reach: every link followed; the file itself need
  // not exist.
  fs::path target = fs::absolute(trace, ec);
  if (!ec) target = FollowLinks(target, ec);
  if (!ec) target = fs::weakly_canonical(target, ec);
  if (ec) return named + " cannot be reached: " + ec.message() + ".";
  if (!server_dir.empty() && IsWithin(target, server_dir))
    return named + " is inside the server folder " + server_dir.string() +
           "; write the trace outside it, where it cannot overwrite a database.";
  const fs::file_status status = fs::status(target, ec);
  if (!fs::exists(status)) {
    if (!fs::is_directory(target.parent_path(), ec))
      return named + " cannot be written: the folder " + target.parent_path().string() +
             " does not exist.";
    return {};
  }
  if (fs::is_directory(status)) return named + " is a folder.";
  if (fs::is_fifo(status) || target == "/dev/null") return {};
  if (fs::is_character_file(status) && IsTerminal(target)) return {};
  const std::string kept = "; the trace would overwrite it. Name a new file, or an earlier trace.";
  if (!fs::is_regular_file(status)) return named + " is not a regular file" + kept;
  if (IsSqliteFile(target)) return named + " is a SQLite database" + kept;
  if (!IsEarlierTrace(target))
    return named + " exists and is not an earlier trace (one JSON object per line)" + kept;
  return {};
}

}  // namespace cli
