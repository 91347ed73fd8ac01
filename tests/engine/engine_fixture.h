// A carry-forward world for the engine's tests, on the real embedded server.
//
// EngineTest builds, in a temporary server folder, the previous-year account
// database ACCT001_2025 and the new-year database ACCT001_2026, each holding
// the fourteen carried tables declared with SQL Server types (a row-version
// column in every table, a binary(8) column in the price list, Chinese
// texts), triggers on both invoice tables that write to trigger_log, and
// tqsystem with UA_ACCOUNT_SUB. It opens g_connTarget and g_connSource
// through the suite's DataConnection, sets g_objLogin, and records every
// ADO operation with a spy observer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ado/observer.h"
#include "automation/text.h"
#include "temp_server.h"

namespace tqtest {

inline constexpr const char16_t* kNewDb = u"ACCT001_2026";
inline constexpr const char16_t* kPrevDb = u"ACCT001_2025";

struct Column {
  std::string name;
  std::string type;  // SQL Server type as declared
};

// One carried table as the fixture declares it in both years.
struct CarriedTable {
  std::string name;             // as the engine registers it
  std::vector<Column> columns;  // the key first
  std::string native_filter;    // the engine's filter, in SQLite's dialect
};

// The fourteen carried tables in registration order.
const std::vector<CarriedTable>& CarriedTables();
// The names of the columns that are not row versions, joined by ",".
std::string InsertableColumns(const CarriedTable& table);

// Every ADO operation of the connections that report to it.
class StatementSpy : public ado::Observer {
 public:
  void OnOperation(const ado::OperationEvent& event) noexcept override;

  // Execute and query texts, in order (UTF-8).
  std::vector<std::string> Statements() const;
  const std::vector<ado::OperationEvent>& Events() const { return events_; }
  void Clear() { events_.clear(); }
  // One line per operation: "op database: sql [error]", for failure messages.
  std::string Dump() const;

 private:
  std::vector<ado::OperationEvent> events_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds both account databases (the previous year named `prev_db`) and
  // tqsystem, then connects.
  void BuildWorld(const automation::Text& prev_db = kPrevDb);
  // Opens g_connTarget on kNewDb and g_connSource on `prev_db`, and sets
  // g_objLogin for account `account` and login year `year`.
  void Connect(const automation::Text& prev_db = kPrevDb, const std::string& account = "001",
               const std::string& year = "2026");
  // Closes and releases both connections.
  void Disconnect();

  // Creates `table` (columns and, for the invoice tables, triggers) in `db`.
  void CreateCarriedTable(const automation::Text& db, const CarriedTable& table);
  // The rows of `table` that its filter selects in `db`, ordered by key,
  // every column but the row versions.
  Rows CarriedRows(const automation::Text& db, const CarriedTable& table) const;
  // Every row of every carried table in `db`, row versions included.
  std::vector<Rows> Snapshot(const automation::Text& db) const;
  // The triggers of `db`, by name.
  Rows Triggers(const automation::Text& db) const;

  // Runs `sql` (T-SQL) on a fresh session of `db`.
  void Tsql(const automation::Text& db, const std::string& sql);

  // The statements that a successful year turn sends, in order, for the
  // registry statements `registry`.
  static std::vector<std::string> ExpectedTurn(const std::vector<std::string>& registry);
  static std::string CopyStatement(const CarriedTable& table, const std::string& prefix);

  TempServer server_;
  std::shared_ptr<StatementSpy> spy_ = std::make_shared<StatementSpy>();
  // From Connect on, the connections opened on the test's thread report to
  // spy_; reset, none reports any more.
  std::optional<ado::ObserverScope> observing_;
};

// The registered filter of `table` (the engine's text, for expectations).
std::string RegisteredFilter(const std::string& table);

}  // namespace tqtest
