// Loading a database of the embedded server in bulk: for building a sample
// server or a large fixture, where statements one at a time through a
// session (translated, checked and prepared each time) would take minutes.
//
//   sqlserver::CreateDatabase(dir, u"ACCT001_2025");
//   sqlserver::DatabaseLoader db(dir, u"ACCT001_2025");
//   db.Execute(u"create table t (id int not null primary key, name nvarchar(20) null)");
//   sqlserver::DatabaseLoader::Rows rows = db.Insert(u"t", {u"id", u"name"});
//   const sqlserver::DatabaseLoader::Value row[] = {std::int64_t{1}, std::string("one")};
//   rows.Add(row);
//   db.Commit();
//
// The definitions are Transact-SQL through the server's own translation, so
// that the tables follow the server's rules as tables created through a
// session do (text compares without regard to case, row versions filled by
// the server); the rows' values are stored as a session stores parameters
// of the same values.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "automation/export.h"
#include "automation/text.h"

namespace sqlserver TQ_API {

// One database being loaded, all of it in one transaction. Nothing is synced
// to disk while it loads, nor at the commit: a crash may leave the file
// unusable, so load where what a failure leaves can be thrown away (a sample
// server is built in a folder of its own and moved into place when done).
// No session may have the database open meanwhile. Every failure of the
// engine raises automation::Error with SQLite's message, naming the
// database.
class DatabaseLoader {
 public:
  // Opens database `name` of `server_dir` (made by CreateDatabase, found
  // without regard to case) and begins the transaction.
  DatabaseLoader(const std::filesystem::path& server_dir, const automation::Text& name);
  // Rolls back what Commit did not end.
  ~DatabaseLoader();
  DatabaseLoader(const DatabaseLoader&) = delete;
  DatabaseLoader& operator=(const DatabaseLoader&) = delete;

  // Runs one Transact-SQL statement without parameters (create table,
  // create index, insert ... values), translated as a session translates it;
  // a construct the server does not take is refused as a session refuses it.
  void Execute(const automation::Text& tsql);
  // Runs SQLite's own statements (several allowed), for what has no
  // Transact-SQL on this server: triggers.
  void ExecuteNative(const std::string& sqlite_script);

  // One value of a row: Null (std::monostate), a whole number, a double or
  // a text in UTF-8, stored as SQLite's NULL, integer, real and text, as a
  // session stores a parameter of that value.
  using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

  // The rows of one insert into `table`'s `columns`, prepared once.
  class Rows {
   public:
    ~Rows();
    Rows(Rows&& other) noexcept;
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    Rows& operator=(Rows&&) = delete;
    // Inserts one row: `values` in the order of the columns. Raises for a
    // count that is not the columns' and for a row the table refuses.
    void Add(std::span<const Value> values);

   private:
    friend class DatabaseLoader;
    Rows(DatabaseLoader& loader, void* statement, std::size_t columns);
    DatabaseLoader* loader_;
    void* statement_;  // the prepared insert (sqlite3_stmt)
    std::size_t columns_;
  };
  // Prepares the insert of `columns` into `table` of this database; the
  // Rows must end before the loader does.
  Rows Insert(const automation::Text& table, const std::vector<automation::Text>& columns);

  // Ends the transaction, keeping everything loaded. Once committed, the
  // loader takes nothing more.
  void Commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sqlserver
