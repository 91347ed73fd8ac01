// Properties that the statement translation and the connection-string
// parser must keep for ANY input, shared by the libFuzzer targets and by the
// regression test that replays the inputs the fuzzers once broke.
//
// Each check takes raw bytes (the fuzzer's input, or a file of the
// regression corpus) and returns an empty string when every property held,
// otherwise a description of the first one broken. Raising
// automation::Error is always an acceptable outcome for malformed input;
// any other exception, a crash or a sanitizer report is a fault.
//
// Translation input layout: the first byte, '0' to '4', chooses the mode
// (any other byte counts modulo 5 from '0'); the rest is the payload.
//   mode 0  the payload is a whole statement;
//   mode 1  the payload is the value of a text literal written the standard
//           safe way ('...' with ' doubled) inside a registry query;
//   mode 2  the same inside an N'...' literal of an invoice purge;
//   mode 3  the payload is a database name written as [name] (']' doubled)
//           in a copy statement;
//   mode 4  the payload is a table name written as [name] in a column query.
// Modes 1 to 4 run the translated statement on an in-memory SQLite database
// and check that the quoted input stayed data: the literal selects exactly
// its own row, the named database and table are the ones used.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ado/provider_interface.h"
#include "automation/error.h"
#include "automation/text.h"
#include "sqlserver/translate.h"

namespace tqfuzz {

inline const automation::Text kMainDatabase = u"ACCT001_2026";

namespace detail {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

inline Db OpenMemory() {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  return Db(raw);
}

// Doubles every `quote` in `value`: how a text is written inside quotes.
inline std::string Double(std::string_view value, char quote) {
  std::string out;
  for (char c : value) {
    out += c;
    if (c == quote) out += c;
  }
  return out;
}

// SQLite identifier quoting, for the fixture statements of this file.
inline std::string Ident(std::string_view name) { return "\"" + Double(name, '"') + "\""; }

// Empty when `sql` holds exactly one SQLite statement (a trailing ';' and
// comments allowed); otherwise the text after the first statement's end.
// SQLite's own statement splitter decides where a statement ends, so quotes,
// comments and brackets are judged as the engine will judge them.
inline std::string ExtraStatements(sqlite3* db, const std::string& sql) {
  for (std::size_t p = sql.find(';'); p != std::string::npos; p = sql.find(';', p + 1)) {
    if (!sqlite3_complete(sql.substr(0, p + 1).c_str())) continue;
    std::string rest = sql.substr(p + 1);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, rest.c_str(), -1, &raw, &tail);
    Stmt stmt(raw);
    if (rc == SQLITE_OK && raw == nullptr) return {};  // only blanks and comments follow
    return rest;
  }
  return {};
}

// Runs `sql` to its end; the number of result rows, or -1 with `error` set.
inline long Run(sqlite3* db, const std::string& sql, std::string* error) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    return -1;
  }
  Stmt stmt(raw);
  long rows = 0;
  for (;;) {
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) {
      ++rows;
      continue;
    }
    if (rc == SQLITE_DONE) return rows;
    *error = sqlite3_errmsg(db);
    return -1;
  }
}

inline bool Exec(sqlite3* db, const std::string& script) {
  return sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Binds `value` as text to parameter 1 of `sql` and returns the single
// integer the query yields (-1 on failure).
inline long CountWithValue(sqlite3* db, const std::string& sql, const std::string& value) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return -1;
  Stmt stmt(raw);
  sqlite3_bind_text(raw, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(raw) != SQLITE_ROW) return -1;
  return static_cast<long>(sqlite3_column_int64(raw, 0));
}

// The checks every successful translation must pass.
inline std::string CheckShape(const sqlserver::Translation& t) {
  using sqlserver::StatementKind;
  switch (t.kind) {
    case StatementKind::kQuery:
    case StatementKind::kModify:
    case StatementKind::kDefinition: {
      if (t.sqlite.empty()) return "an executable statement translated to an empty text";
      if (t.sqlite.find('\0') != std::string::npos) return "the translation contains NUL";
      Db db = OpenMemory();
      std::string extra = ExtraStatements(db.get(), t.sqlite);
      if (!extra.empty())
        return "the translation holds more than one statement; after the first: " + extra;
      return {};
    }
    case StatementKind::kDisableTriggers:
    case StatementKind::kEnableTriggers:
      if (t.table.IsEmpty()) return "a trigger switch without a table";
      return {};
    case StatementKind::kSetOption:
      if (!t.sqlite.empty()) return "a connection option with a statement to run";
      return {};
  }
  return "unknown statement kind";
}

inline bool SameTranslation(const sqlserver::Translation& a, const sqlserver::Translation& b) {
  return a.kind == b.kind && a.sqlite == b.sqlite && a.databases == b.databases &&
         a.table == b.table;
}

// Translates `tsql`; on success `out` holds the translation and the shape
// checks ran. Returns a fault description, or empty. `*rejected` tells
// whether the translator raised its error.
inline std::string TranslateChecked(const std::string& tsql, sqlserver::Translation* out,
                                    bool* rejected) {
  *rejected = false;
  try {
    *out = sqlserver::Translate(automation::Text::FromUtf8(tsql), kMainDatabase);
  } catch (const automation::Error&) {
    *rejected = true;
    return {};
  } catch (const std::exception& e) {
    return std::string("Translate threw a foreign exception: ") + e.what();
  } catch (...) {
    return "Translate threw a foreign exception";
  }
  if (std::string fault = CheckShape(*out); !fault.empty()) return fault;
  try {
    auto again = sqlserver::Translate(automation::Text::FromUtf8(tsql), kMainDatabase);
    if (!SameTranslation(*out, again)) return "translating twice gave different results";
  } catch (...) {
    return "the second translation of an accepted statement failed";
  }
  return {};
}

// Attaches an in-memory database for every database the statement names,
// under that name (the provider attaches the real files the same way).
inline bool AttachNamed(sqlite3* db, const sqlserver::Translation& t) {
  for (const auto& name : t.databases) {
    if (name.EqualsNoCase(kMainDatabase)) continue;
    if (!Exec(db, "ATTACH ':memory:' AS " + Ident(name.ToUtf8()))) return false;
  }
  return true;
}

inline std::string CheckLiteral(std::string_view value, bool national) {
  // A literal's content decoded the way the server decodes the statement.
  const std::string decoded = automation::Text::FromUtf8(value).ToUtf8();
  std::string tsql;
  if (national) {
    tsql = "delete from purbillvouch where cpvbbilltype=N'" + Double(value, '\'') + "'";
  } else {
    tsql = "Select * from tqsystem..UA_ACCOUNT_SUB where cSub_ID='HY' and cAcc_ID='" +
           Double(value, '\'') + "' and iYear=2026";
  }
  sqlserver::Translation t;
  bool rejected = false;
  if (std::string fault = TranslateChecked(tsql, &t, &rejected); !fault.empty()) return fault;
  if (rejected) return "a statement with a correctly quoted literal was rejected: " + tsql;
  Db db = OpenMemory();
  if (!AttachNamed(db.get(), t)) return "cannot attach the named databases";
  std::string error;
  if (national) {
    Exec(db.get(), "create table purbillvouch(pbvid int, cpvbbilltype nvarchar(20))");
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db.get(), "insert into purbillvouch values (1, ?), (2, 'other')", -1, &raw,
                       nullptr);
    Stmt ins(raw);
    sqlite3_bind_text(raw, 1, decoded.data(), static_cast<int>(decoded.size()), SQLITE_TRANSIENT);
    sqlite3_step(raw);
    if (Run(db.get(), t.sqlite, &error) < 0) return "the translated purge failed: " + error;
    long left = CountWithValue(db.get(), "select count(*) from purbillvouch where pbvid=2", "");
    long gone = CountWithValue(db.get(), "select count(*) from purbillvouch where pbvid=1", "");
    if (decoded != "other" && (left != 1 || gone != 0)) {
      return "the purge's literal did not select exactly its own row: " + t.sqlite;
    }
    return {};
  }
  Exec(db.get(),
       "create table tqsystem.UA_ACCOUNT_SUB(cAcc_Id text, iYear int, cSub_Id text);"
       "insert into tqsystem.UA_ACCOUNT_SUB values ('other', 2026, 'HY')");
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db.get(), "insert into tqsystem.UA_ACCOUNT_SUB values (?, 2026, 'HY')", -1,
                     &raw, nullptr);
  Stmt ins(raw);
  sqlite3_bind_text(raw, 1, decoded.data(), static_cast<int>(decoded.size()), SQLITE_TRANSIENT);
  sqlite3_step(raw);
  long rows = Run(db.get(), t.sqlite, &error);
  if (rows < 0) return "the translated registry query failed: " + error + ": " + t.sqlite;
  // The fixture's own row holds "other"; that literal selects both rows.
  long expected = decoded == "other" ? 2 : 1;
  if (rows != expected) {
    return "the registry query's literal selected " + std::to_string(rows) + " rows instead of " +
           std::to_string(expected) + ": " + t.sqlite;
  }
  return {};
}

inline std::string CheckDatabaseName(std::string_view name) {
  const automation::Text decoded = automation::Text::FromUtf8(name);
  if (decoded.IsEmpty() || decoded.EqualsNoCase(kMainDatabase)) return {};
  const std::string tsql = "insert into HY_MOMain(ID,cCode) select ID,cCode from [" +
                           Double(name, ']') + "]..HY_MOMain where 1=1";
  sqlserver::Translation t;
  bool rejected = false;
  if (std::string fault = TranslateChecked(tsql, &t, &rejected); !fault.empty()) return fault;
  if (rejected) return {};  // a name the server refuses is a clear error, not a fault
  bool named = false;
  for (const auto& db : t.databases) named = named || db == decoded;
  if (!named) return "the bracketed database name was not reported as written: " + tsql;
  if (t.databases.size() != 1) return "a copy statement named more than one database: " + tsql;
  Db db = OpenMemory();
  const std::string schema = Ident(decoded.ToUtf8());
  if (!AttachNamed(db.get(), t)) return "cannot attach the named database";
  Exec(db.get(),
       "create table main.HY_MOMain(ID int, cCode text);"
       "create table " +
           schema +
           ".HY_MOMain(ID int, cCode text);"
           "insert into " +
           schema + ".HY_MOMain values (7, 'x')");
  std::string error;
  if (Run(db.get(), t.sqlite, &error) < 0) return "the translated copy failed: " + error;
  if (CountWithValue(db.get(), "select count(*) from main.HY_MOMain where ID=7", "") != 1) {
    return "the copy did not read the named database: " + t.sqlite;
  }
  return {};
}

inline std::string CheckTableName(std::string_view name) {
  const automation::Text decoded = automation::Text::FromUtf8(name);
  if (decoded.IsEmpty()) return {};
  const std::string tsql =
      "select top 1 * from [" + Double(name, ']') + "] with (nolock) where 1=2";
  sqlserver::Translation t;
  bool rejected = false;
  if (std::string fault = TranslateChecked(tsql, &t, &rejected); !fault.empty()) return fault;
  if (rejected) return {};
  if (t.kind != sqlserver::StatementKind::kQuery) return "a column query is not a query: " + tsql;
  Db db = OpenMemory();
  Exec(db.get(), "create table " + Ident(decoded.ToUtf8()) +
                     "(a int); create table decoy(a int);"
                     "insert into " +
                     Ident(decoded.ToUtf8()) + " values (1)");
  std::string error;
  long rows = Run(db.get(), t.sqlite, &error);
  if (rows < 0) {
    // SQLite keeps names beginning with sqlite_ for itself.
    if (decoded.Left(7).EqualsNoCase(u"sqlite_")) return {};
    return "the translated column query failed: " + error + ": " + t.sqlite;
  }
  if (rows != 0) return "the column query returned rows, so `where 1=2` was lost: " + t.sqlite;
  return {};
}

}  // namespace detail

// Every property of the translation for one input (see the layout above).
inline std::string CheckTranslate(std::string_view data) {
  if (data.empty()) return {};
  const std::uint8_t mode = static_cast<std::uint8_t>(data[0] - '0') % 5;
  std::string_view payload = data.substr(1);
  // Literals and names cannot hold NUL: the server's texts end there.
  if (mode != 0 && payload.find('\0') != std::string_view::npos) return {};
  switch (mode) {
    case 0: {
      sqlserver::Translation t;
      bool rejected = false;
      return detail::TranslateChecked(std::string(payload), &t, &rejected);
    }
    case 1:
      return detail::CheckLiteral(payload, false);
    case 2:
      return detail::CheckLiteral(payload, true);
    case 3:
      return detail::CheckDatabaseName(payload);
    default:
      return detail::CheckTableName(payload);
  }
}

// Every property of the connection-string parser for one input: it accepts
// or raises automation::Error; an accepted string re-joins to a text that
// parses to the same pairs; the masked text parses too and holds no
// password value.
inline std::string CheckConnectionString(std::string_view data) {
  const automation::Text text = automation::Text::FromUtf8(data);
  ado::ConnectionString parsed;
  try {
    parsed = ado::ConnectionString::Parse(text);
  } catch (const automation::Error&) {
    return {};
  } catch (...) {
    return "Parse threw a foreign exception";
  }
  try {
    ado::ConnectionString again = ado::ConnectionString::Parse(parsed.ToText(false));
    if (again.Pairs() != parsed.Pairs()) return "re-joining and parsing again changed the pairs";
    ado::ConnectionString masked = ado::ConnectionString::Parse(parsed.ToText(true));
    if (masked.Pairs().size() != parsed.Pairs().size()) return "masking changed the pairs";
    for (std::size_t i = 0; i < parsed.Pairs().size(); ++i) {
      const auto& [key, value] = parsed.Pairs()[i];
      if (!(key.EqualsNoCase(u"PWD") || key.EqualsNoCase(u"Password")) || value.IsEmpty()) continue;
      if (masked.Pairs()[i].second != automation::Text(u"***")) {
        return "a password value survived ToText(true)";
      }
      // An error text may quote the pair as the string wrote it: the
      // free-text masker must hide the whole value, quotes and all.
      ado::ConnectionString alone;
      alone.Set(key, value);
      automation::Text scrubbed = ado::MaskSecrets(alone.ToText(false));
      if (scrubbed != key + u"=***") {
        return "MaskSecrets left part of a password: " + scrubbed.ToUtf8();
      }
    }
  } catch (const automation::Error& e) {
    return std::string("a re-joined or masked connection string failed to parse: ") + e.what();
  } catch (...) {
    return "a re-joined connection string threw a foreign exception";
  }
  return {};
}

}  // namespace tqfuzz
