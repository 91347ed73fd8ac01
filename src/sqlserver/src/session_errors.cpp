// The error a failed statement of a session reports, naming the database
// another connection holds locked (session.h).

#include "session.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "sqlserver/server.h"

namespace sqlserver::internal {
namespace {

// ---- Locks of other processes ----------------------------------------------

// The lock that other processes hold on a database file, as far as SQLite's
// locking goes: none, a read transaction (a shared lock), or a write
// (reserved, pending or exclusive).
enum class HeldLock { kNone, kRead, kWrite };

// SQLite's rollback-journal locks are byte-range locks on this range of the
// database file: the pending byte, the reserved byte and the shared bytes
// (its default lock page at 1 GiB).
constexpr std::uint64_t kLockFirst = 0x40000000;
constexpr std::uint64_t kLockLast = kLockFirst + 2 + 510 - 1;

// What other processes hold on `path`, read from the kernel's table of
// locks (/proc/locks), so that the file is never opened: closing any file
// descriptor of a file would drop this process's own locks on it. Locks of
// this process (its other connections among them) are not seen here.
HeldLock HeldByOtherProcesses(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return HeldLock::kNone;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream table("/proc/locks");
  const std::string self = std::to_string(::getpid());
  HeldLock held = HeldLock::kNone;
  std::string line;
  while (std::getline(table, line)) {
    // "1: POSIX  ADVISORY  WRITE 1234 fe:00:567 1073741824 1073741825";
    // a waiter's line has "->" after the number and holds nothing.
    std::istringstream in(line);
    std::string number, kind, mode, access, pid, file, start, end;
    in >> number >> kind;
    if (kind == "->") continue;
    in >> mode >> access >> pid >> file >> start >> end;
    if (file != device || pid == self) continue;
    const std::uint64_t first = std::strtoull(start.c_str(), nullptr, 10);
    const std::uint64_t last = end == "EOF" ? std::numeric_limits<std::uint64_t>::max()
                                            : std::strtoull(end.c_str(), nullptr, 10);
    if (last < kLockFirst || first > kLockLast) continue;
    if (access == "WRITE") return HeldLock::kWrite;
    held = HeldLock::kRead;
  }
  return held;
}

}  // namespace

// Raises the error for result code `rc`. `databases` are those the failed
// statement could have waited for (to name the locked one).
[[noreturn]] void Session::Raise(int rc, const std::vector<Text>& databases, const std::string& prefix) {
  const std::string message = sqlite3_errmsg(db_);
  const bool timed_out = timed_out_;
  const bool waited = waited_;
  const bool interrupted = interrupted_;
  const bool wait_cancelled = wait_cancelled_;
  timed_out_ = false;
  waited_ = false;
  interrupted_ = false;
  wait_cancelled_ = false;
  const int primary = rc & 0xff;
  // A Cancel during an interrupt of the run stops the statement before the
  // progress handler sees the interrupt: the same interrupted error.
  if (interrupted || (primary == SQLITE_INTERRUPT && ado::InterruptRequested())) {
    ado::RaiseInterrupted();
  }
  if (timed_out) automation::Raise(automation::kErrTimeout, Text("Query timeout expired"));
  // A statement that a Cancel stopped fails with the engine's
  // "interrupted", whatever it was doing then: waiting for a lock (the
  // busy handler ended the wait), running, or attaching a database it
  // names, whose open the engine reports in words of its own ("unable to
  // open database") when the interrupt stops it.
  const bool cancelled = (in_statement_ || beginning_) && cancelled_.load();
  if (wait_cancelled || cancelled) Fail(sqlite3_errstr(SQLITE_INTERRUPT));
  // A statement the authorizer refused is told in SQL Server's words,
  // not as the engine's "not authorized".
  if (std::optional<std::string> refusal = guard_.TakeRefusal()) Fail(prefix + *refusal);
  if (primary == SQLITE_TOOBIG) {
    Fail("Attempting to grow LOB beyond maximum allowed size of " +
         std::to_string(sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1)) +
         " bytes: a value, a row or a statement is longer than the server allows.");
  }
  if (primary == SQLITE_NOMEM) {
    Fail(kSessionMemoryExhausted);
  }
  if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && !waited) {
    // The engine refuses to wait when waiting could never end: this
    // transaction read a database that another one, holding its write
    // lock, waits to commit.
    Fail("Transaction was deadlocked on lock resources with another connection on database " +
         LockedNames(databases) +
         " and has been chosen as the deadlock victim. Rerun the "
         "transaction.");
  }
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    Fail("Lock request time out period exceeded: database " + LockedNames(databases) +
         " is locked by another connection (waited " + std::to_string(lock_timeout_) +
         (lock_timeout_ == 1 ? " second)." : " seconds)."));
  }
  Fail(prefix + message);
}

// Which of `databases` another connection holds locked, as a quoted
// list. At the commit, a database this session writes is held up by any
// other transaction on it (a reader keeps the commit from taking the
// file); otherwise a database is held up by another writer. Other
// processes' locks are read from the kernel; writers of this process are
// found by a probe that tries the write lock and gives it up at once. When
// neither finds one (a reader in this same process), the commit names the
// databases this session writes, a statement all of `databases`.
std::string Session::LockedNames(const std::vector<Text>& databases) {
  std::vector<std::string> locked;
  std::vector<std::string> written;
  std::vector<std::string> all;
  for (const Text& name : databases) {
    const std::string quoted = "\"" + name.ToUtf8() + "\"";
    all.push_back(quoted);
    const std::string schema = name.EqualsNoCase(catalog_) ? "main" : name.ToUtf8();
    const bool writing = sqlite3_txn_state(db_, schema.c_str()) == SQLITE_TXN_WRITE;
    if (writing) written.push_back(quoted);
    std::filesystem::path path;
    try {
      path = DatabasePath(dir_, name);
    } catch (const automation::Error&) {
      continue;
    }
    const HeldLock other = HeldByOtherProcesses(path);
    bool busy = other == HeldLock::kWrite || (writing && committing_ && other != HeldLock::kNone);
    // The session's own write lock would answer a probe of a database it
    // writes.
    if (!busy && !writing) busy = WriterInThisProcess(path);
    if (busy) locked.push_back(quoted);
  }
  const std::vector<std::string>& named = !locked.empty()                   ? locked
                                          : committing_ && !written.empty() ? written
                                                                            : all;
  std::string text;
  for (const std::string& n : named) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// Whether a connection holds the write lock of `path`: a probe connection
// (which SQLite keeps from disturbing this process's other locks on the
// file) tries to take it and gives it up at once. Only the code of the
// BEGIN matters; the probe's rollback and close, whatever they return,
// end with the probe gone and its lock released.
bool Session::WriterInThisProcess(const std::filesystem::path& path) {
  sqlite3* probe = nullptr;
  bool busy = false;
  // The probe runs only its own two statements; its defences are set as
  // on every connection of the server, and should the engine refuse one,
  // nothing the probe does depends on it.
  if (sqlite3_open_v2(DatabaseUri(path).c_str(), &probe, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI,
                      nullptr) == SQLITE_OK) {
    (void)internal::HardenConnection(probe);
    busy =
        (sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) & 0xff) == SQLITE_BUSY;
    (void)sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  (void)sqlite3_close_v2(probe);
  return busy;
}

}  // namespace sqlserver::internal
