// The databases a session attaches besides its own, and their journal settings
// (session.h).

#include "session.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "sqlserver/server.h"

namespace sqlserver::internal {

// Journal settings of one database of the session, and a first read so
// that a file that is no database fails here.
// Inside a transaction the engine lets neither setting change; the
// defaults of this build (rollback journal, synchronous FULL) are then
// checked instead.
void Session::PrepareSchema(const std::string& schema, const Text& name) {
  const std::string q = QuoteSqliteName(schema);
  const std::string prefix = "Cannot open database \"" + name.ToUtf8() + "\": ";
  const bool in_txn = !sqlite3_get_autocommit(db_);
  std::string journal;
  std::string synchronous;
  for (const std::string& sql :
       {"SELECT count(*) FROM " + q + ".sqlite_master",
        "PRAGMA " + q + (in_txn ? ".journal_mode" : ".journal_mode=DELETE"),
        "PRAGMA " + q + (in_txn ? ".synchronous" : ".synchronous=FULL"),
        "PRAGMA " + q + ".synchronous"}) {
    Stmt stmt = Prepare(sql, {name}, prefix);
    // Inside a transaction preparing the first read is check enough (it
    // loads the schema, so a file that is no database fails): running it
    // would keep a read lock on the database until the transaction ends,
    // and a later write there could then no longer wait for another
    // writer (see BeginImmediate).
    if (in_txn && sql.find(".sqlite_master") != std::string::npos) continue;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
      if (sql.find(".journal_mode") != std::string::npos) journal = v ? v : "";
      if (sql.find(".synchronous") != std::string::npos) synchronous = v ? v : "";
    }
    if (rc != SQLITE_DONE) Raise(rc, {name}, prefix);
  }
  if (journal != "delete" || synchronous != "2") {
    Fail(prefix + "its journal (" + journal + ", synchronous " + synchronous +
         ") cannot take part in an atomic transaction over several databases.");
  }
}

// Attaches every database `tr` names that is not attached yet, detaching
// the least recently used ones when the engine's limit is reached.
void Session::Attach(const std::vector<Text>& names) {
  ++clock_;
  for (const Text& name : names) {
    Attachment* found = nullptr;
    for (Attachment& a : attached_) {
      if (a.name.EqualsNoCase(name)) found = &a;
    }
    if (found == nullptr) {
      const std::filesystem::path path = DatabasePath(dir_, name);
      if (FileWriteProtected(path)) ReadOnly(name);
      if (static_cast<int>(attached_.size()) >= max_attached_) Evict(names, name);
      const std::string schema = name.ToUtf8();
      Exec("ATTACH DATABASE ?1 AS ?2", {DatabaseUri(path), schema}, {name},
           "Cannot open database \"" + name.ToUtf8() + "\": ");
      attached_.push_back(Attachment{name});
      found = &attached_.back();
      try {
        if (sqlite3_db_readonly(db_, schema.c_str()) == 1) ReadOnly(name);
        PrepareSchema(schema, name);
      } catch (...) {
        // The first failure is the one reported. Should the engine refuse
        // this detach as well, the attachment stays listed, as the engine
        // still has it.
        (void)Detach(attached_.size() - 1);
        throw;
      }
    }
    found->last_use = clock_;
    if (in_txn_) found->used_in_txn = true;
  }
}

// Detaches attachment `index`. False when the engine refuses (it keeps a
// database that the open transaction uses), with the engine's message in
// `*why` when asked for; the attachment then stays listed.
bool Session::Detach(std::size_t index, std::string* why) {
  const std::string schema = attached_[index].name.ToUtf8();
  Stmt stmt = Prepare("DETACH DATABASE ?1");
  Bind(stmt, {schema});
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
    if (why != nullptr) *why = sqlite3_errmsg(db_);
    return false;
  }
  attached_.erase(attached_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// Frees one attachment slot. Databases the current statement needs stay;
// of the others, those the open transaction has not touched go first
// (SQLite refuses to detach a database a transaction uses), then by age.
void Session::Evict(const std::vector<Text>& needed, const Text& wanted) {
  std::vector<std::size_t> order(attached_.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Attachment& x = attached_[a];
    const Attachment& y = attached_[b];
    if (x.used_in_txn != y.used_in_txn) return !x.used_in_txn;
    return x.last_use < y.last_use;
  });
  for (std::size_t k : order) {
    bool is_needed = false;
    for (const Text& n : needed) is_needed = is_needed || n.EqualsNoCase(attached_[k].name);
    if (!is_needed && Detach(k)) return;
  }
  Fail("Cannot reach database \"" + wanted.ToUtf8() + "\": one transaction can use at most " +
       std::to_string(max_attached_) + " databases besides \"" + catalog_.ToUtf8() + "\".");
}

}  // namespace sqlserver::internal
