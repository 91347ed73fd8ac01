#include "sqlite_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "content_hash.h"

namespace tqtest {

namespace fs = std::filesystem;

namespace {

// One open database file, closed on every path.
struct Db {
  Db(const fs::path& file, int flags) {
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      const std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close_v2(db);
      throw std::runtime_error("cannot open " + file.string() + ": " + msg);
    }
    sqlite3_busy_timeout(db, 10000);
  }
  ~Db() { sqlite3_close_v2(db); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  sqlite3* db = nullptr;
};

// Runs `sql`, calling `row` for each result row.
template <typename F>
void ForEachRow(sqlite3* db, const std::string& sql, F&& row) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string(sqlite3_errmsg(db)) + ": " + sql);
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
  const std::string err = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw std::runtime_error(err + ": " + sql);
}

std::string ValueText(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return "i" + std::to_string(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: {
      std::ostringstream os;
      os.precision(17);
      os << "f" << sqlite3_column_double(st, i);
      return os.str();
    }
    case SQLITE_BLOB: {
      static const char kHex[] = "0123456789abcdef";
      std::string hex = "x'";
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
      for (int k = 0; k < sqlite3_column_bytes(st, i); ++k) {
        hex += kHex[p[k] >> 4];
        hex += kHex[p[k] & 15];
      }
      return hex + "'";
    }
    default: {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return "t" + std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
    }
  }
}

std::string RowText(sqlite3_stmt* st) {
  std::string row;
  for (int i = 0; i < sqlite3_column_count(st); ++i) row += (i ? "|" : "") + ValueText(st, i);
  return row;
}

std::string Column(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? reinterpret_cast<const char*>(t) : "NULL";
}

std::string QuoteLiteral(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void Attach(sqlite3* db, const Attachments& attach) {
  for (const auto& [schema, file] : attach) {
    ForEachRow(db, "attach database " + QuoteLiteral(file.string()) + " as " + QuoteName(schema),
               [](sqlite3_stmt*) {});
  }
}

std::vector<std::string> DataColumns(sqlite3* db, const std::string& table) {
  std::vector<std::string> cols;
  ForEachRow(db, "select name, lower(type) from pragma_table_info(" + QuoteLiteral(table) + ")",
             [&](sqlite3_stmt* s) {
               const std::string type = Column(s, 1);
               if (type.rfind("timestamp", 0) == 0 || type.rfind("rowversion", 0) == 0) return;
               cols.push_back(Column(s, 0));
             });
  return cols;
}

// "select <data columns> from <table>", or nothing when it has none.
std::string SelectData(sqlite3* db, const std::string& table) {
  std::string list;
  for (const auto& c : DataColumns(db, table)) list += (list.empty() ? "" : ",") + QuoteName(c);
  return list.empty() ? std::string() : "select " + list + " from " + QuoteName(table);
}

}  // namespace

std::string QuoteName(const std::string& name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

std::vector<std::string> NativeQuery(const fs::path& db, const std::string& sql,
                                     const Attachments& attach) {
  Db d(db, SQLITE_OPEN_READONLY);
  Attach(d.db, attach);
  std::vector<std::string> rows;
  ForEachRow(d.db, sql, [&](sqlite3_stmt* s) { rows.push_back(RowText(s)); });
  return rows;
}

std::vector<std::string> SortedRows(const fs::path& db, const std::string& sql,
                                    const Attachments& attach) {
  std::vector<std::string> rows = NativeQuery(db, sql, attach);
  std::sort(rows.begin(), rows.end());
  return rows;
}

void NativeExec(const fs::path& db, const std::string& script) {
  Db d(db, SQLITE_OPEN_READWRITE);
  char* err = nullptr;
  if (sqlite3_exec(d.db, script.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string msg = err ? err : sqlite3_errmsg(d.db);
    sqlite3_free(err);
    throw std::runtime_error("native script failed on " + db.string() + ": " + msg + "\n" + script);
  }
}

std::vector<std::string> DataColumns(const fs::path& db, const std::string& table) {
  Db d(db, SQLITE_OPEN_READONLY);
  return DataColumns(d.db, table);
}

std::map<std::string, std::vector<std::string>> DumpDatabase(const fs::path& db) {
  Db d(db, SQLITE_OPEN_READONLY);
  std::map<std::string, std::vector<std::string>> dump;
  std::vector<std::string> tables;
  ForEachRow(d.db, "select name from sqlite_master where type='table'",
             [&](sqlite3_stmt* s) { tables.push_back(Column(s, 0)); });
  for (const auto& t : tables) {
    const std::string select = SelectData(d.db, t);
    std::vector<std::string>& rows = dump[t];
    if (!select.empty())
      ForEachRow(d.db, select, [&](sqlite3_stmt* s) { rows.push_back(RowText(s)); });
    std::sort(rows.begin(), rows.end());
  }
  // The trigger definitions belong to the data as well.
  std::vector<std::string>& triggers = dump["(triggers)"];
  ForEachRow(d.db, "select name, tbl_name, sql from sqlite_master where type='trigger'",
             [&](sqlite3_stmt* s) { triggers.push_back(RowText(s)); });
  std::sort(triggers.begin(), triggers.end());
  return dump;
}

ReadLock::ReadLock(const fs::path& file, Kind kind) {
  const bool write = kind != Kind::kRead;
  const char* begin = kind == Kind::kRead    ? "begin"
                      : kind == Kind::kWrite ? "begin immediate"
                                             : "begin exclusive";
  if (sqlite3_open_v2(file.c_str(), &db_, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY,
                      nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, (std::string(begin) + "; select count(*) from sqlite_master;").c_str(),
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot hold a " << begin << " lock on " << file << ": "
                  << sqlite3_errmsg(db_);
  }
  fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) ADD_FAILURE() << "cannot open " << file;
}

ReadLock::~ReadLock() { Release(); }

void ReadLock::Release() {
  if (db_ == nullptr) return;
  sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
  db_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ReadLock::CommitWaits() const {
  constexpr off_t kPendingByte = 0x40000000;  // SQLite's default
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kPendingByte;
  probe.l_len = 1;
  return fd_ >= 0 && ::fcntl(fd_, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
}

std::map<std::string, std::string> FileBytes(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream f(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return files;
}

DbState InspectDb(const fs::path& file) {
  DbState state;
  Db d(file, SQLITE_OPEN_READWRITE);
  ForEachRow(d.db, "PRAGMA integrity_check", [&](sqlite3_stmt* s) {
    if (!state.integrity.empty()) state.integrity += "; ";
    state.integrity += Column(s, 0);
  });
  // Sums of hashes: the order of rows and of schema entries does not count.
  std::uint64_t content = 0;
  std::vector<std::string> tables;
  ForEachRow(d.db, "select type, name, tbl_name, sql from sqlite_master", [&](sqlite3_stmt* s) {
    const std::string type = Column(s, 0);
    content += ContentHash(RowText(s));
    if (type == "table") tables.push_back(Column(s, 1));
    if (type == "trigger") ++state.triggers[Lower(Column(s, 2))];
  });
  for (const auto& table : tables) {
    const std::string select = SelectData(d.db, table);
    if (select.empty()) continue;
    std::uint64_t rows = 0;
    std::uint64_t count = 0;
    ForEachRow(d.db, select, [&](sqlite3_stmt* s) {
      rows += ContentHash(RowText(s));
      ++count;
    });
    content += ContentHash(select + '\x1e' + std::to_string(rows) + '/' + std::to_string(count));
  }
  state.content = content;
  return state;
}

ServerState InspectServer(const fs::path& dir) {
  ServerState state;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".db") state[Lower(e.path().stem().string())] = InspectDb(e.path());
  }
  return state;
}

std::vector<std::string> StrayFiles(const fs::path& dir) {
  std::vector<std::string> stray;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".db") stray.push_back(e.path().filename().string());
  }
  std::sort(stray.begin(), stray.end());
  return stray;
}

}  // namespace tqtest
