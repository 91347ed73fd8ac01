// The server's files read and changed with SQLite itself, never through the
// project's own layers, so that a test sees what is really on disk.
//
// A row is one text: its values joined by '|', each written with its
// storage class, so that a changed type shows: i42, f1.5, tabc, x'00ff',
// NULL. Row-version columns (timestamp, rowversion) are left out wherever
// whole tables are read: the server fills them anew on every insert.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace tqtest {

// Further database files for a query, by schema name: {{"prev", file}}.
using Attachments = std::vector<std::pair<std::string, std::filesystem::path>>;

// The rows of a native query, in the query's order. Throws
// std::runtime_error with SQLite's message on failure.
std::vector<std::string> NativeQuery(const std::filesystem::path& db, const std::string& sql,
                                     const Attachments& attach = {});
// The same rows sorted, so that two row sets compare as multisets.
std::vector<std::string> SortedRows(const std::filesystem::path& db, const std::string& sql,
                                    const Attachments& attach = {});
// Runs a native script (several statements allowed) on a database file.
// Throws std::runtime_error with SQLite's message on failure.
void NativeExec(const std::filesystem::path& db, const std::string& script);

// The column names of a table in table order, row-version columns left out.
std::vector<std::string> DataColumns(const std::filesystem::path& db, const std::string& table);
// SQLite's quoted form of a name: "a""b".
std::string QuoteName(const std::string& name);

// Every table of a database file with its sorted rows, and under
// "(triggers)" the trigger definitions.
std::map<std::string, std::vector<std::string>> DumpDatabase(const std::filesystem::path& db);

// A read transaction on a database file, held while the object lives (or
// until Release): no other connection can write the file meanwhile, so a
// commit that includes it waits. A POSIX lock belongs to the process and
// goes when any of its descriptors of the file is closed: release it before
// this process opens the file again. Fails the test when it cannot lock.
class ReadLock {
 public:
  explicit ReadLock(const std::filesystem::path& file) : ReadLock(file, Kind::kRead) {}
  ~ReadLock();
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  void Release();
  // True while another process waits to commit the file past this lock: it
  // holds SQLite's pending lock (a write lock on the pending byte), which a
  // writer takes only on its way to the exclusive lock of a commit.
  bool CommitWaits() const;

 protected:
  enum class Kind { kRead, kWrite, kExclusive };
  ReadLock(const std::filesystem::path& file, Kind kind);

 private:
  std::mutex mutex_;  // Release from another thread
  sqlite3* db_ = nullptr;
  // A descriptor of the file to probe its locks with, kept open until
  // Release: closing it would drop this process's locks on the file.
  int fd_ = -1;
};

// A write transaction on a database file (begin immediate), held while the
// object lives: other connections still read it, but the first statement
// of theirs that writes it waits (until the lock goes, or their lock
// timeout ends). The same rules as ReadLock otherwise.
class WriteLock : public ReadLock {
 public:
  explicit WriteLock(const std::filesystem::path& file) : ReadLock(file, Kind::kWrite) {}
};

// An exclusive transaction on a database file (begin exclusive), held while
// the object lives: other connections can neither read nor write it, so
// their first statement on it (or an open that reads it) waits, until the
// lock goes or their lock timeout ends. The same rules as ReadLock
// otherwise; Release may come from another thread.
class ExclusiveLock : public ReadLock {
 public:
  explicit ExclusiveLock(const std::filesystem::path& file) : ReadLock(file, Kind::kExclusive) {}
};

// Every regular file of a folder and its bytes, by file name.
std::map<std::string, std::string> FileBytes(const std::filesystem::path& dir);

// What a database holds, judged by SQLite. The file is opened read-write, so
// that SQLite rolls back a hot journal that a killed writer left, as the
// server's next open would.
struct DbState {
  std::string integrity;                // integrity_check's answer ("ok" when sound)
  std::uint64_t content = 0;            // schema and every row, order-independent
  std::map<std::string, int> triggers;  // table (lower case) -> triggers on it
  bool operator==(const DbState& o) const = default;
};
DbState InspectDb(const std::filesystem::path& file);

// Every "*.db" of a server folder, by database name in lower case.
using ServerState = std::map<std::string, DbState>;
ServerState InspectServer(const std::filesystem::path& dir);

// Files of a server folder other than the databases (journals left behind,
// stray files), by name, sorted.
std::vector<std::string> StrayFiles(const std::filesystem::path& dir);

}  // namespace tqtest
