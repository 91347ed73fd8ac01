// Where `--trace FILE` may write. The trace replaces the file it names, so a
// path that names one of the server's databases, or any file that is not an
// earlier trace, is refused before the run starts.
#pragma once

#include <filesystem>
#include <string>

namespace cli {

// Why the trace may not be written to `trace`, as a sentence for the user;
// empty when it may. It may be written to a file that does not exist yet
// (in an existing folder), to an earlier trace (an empty file, or one whose
// every line is a JSON object with exactly the keys a trace line has; the
// last line may be cut short after its first key, as by a full disk), to
// a pipe, to /dev/null or to a terminal. Never inside `server_dir` (its
// files, its subfolders, a link into it), never over a SQLite database or
// any other file. Links are followed, as writing would follow them. An
// empty `server_dir` names no folder (a SQL Server keeps its own files).
std::string TraceFileProblem(const std::string& trace, const std::filesystem::path& server_dir);

}  // namespace cli
