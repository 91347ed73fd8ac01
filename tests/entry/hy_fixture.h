// A carry-forward world on the real embedded server, for the entry's tests.
//
// HyWorld creates, in a temporary server folder, a new-year account database
// ACCT001_2026, its previous year ACCT001_2025 (both with the fourteen
// carried tables and AccInformation), tqsystem with UA_ACCOUNT_SUB and
// n6workflow with UpdateAccountInfo. The suite's classes are registered in
// this process and its message boxes run unattended.
//
// Timeline records, in order, every ADO operation of the connections opened
// on its thread while it lives (it is their observer's scope) and every
// message box, so that a test can assert what ran before and after a box.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ado/observer.h"
#include "automation/error.h"
#include "automation/text.h"
#include "automation/variant.h"
#include "host/LoginSession.h"
#include "temp_server.h"

namespace automation {
// How a Variant appears in a failed expectation: its type tag and text.
inline void PrintTo(const Variant& v, std::ostream* os) {
  *os << "Variant(type " << static_cast<int>(v.Type());
  try {
    *os << ", \"" << v.ToText() << "\")";
  } catch (const Error&) {
    *os << ")";
  }
}
}  // namespace automation

namespace tqtest {

inline constexpr const char16_t* kNewDb = u"ACCT001_2026";
inline constexpr const char16_t* kPrevDb = u"ACCT001_2025";

// One entry of the timeline: an ADO operation ("open", "execute", ...) with
// its database and statement, or a message box ("box") with its style,
// title and text.
struct Event {
  std::string kind;
  std::string database;  // operations: the connection's catalog
  std::string text;      // execute/query: the statement; box: the text
  std::string title;     // box only
  int style = 0;         // box only
  std::string error;     // operations: the error's description when it failed

  // "kind database: text" or "box style: text", for messages.
  std::string ToString() const;
};

class Timeline {
 public:
  // Starts recording (opens the ADO observer's scope, installs the box
  // sink).
  Timeline();
  // Stops recording.
  ~Timeline();
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  const std::vector<Event>& Events() const;
  void Clear();
  // The events as "kind database: text" lines, leaving out the statements
  // that the engine issues (every execute and query whose text is not one
  // of the entry's and the session's own), so that the run's frame shows.
  std::vector<std::string> Frame() const;
  // Only the boxes.
  std::vector<Event> Boxes() const;
  // Called for each ADO operation, after it ran; a test may set it to act
  // in the middle of a run (a lost connection, say). Must not throw.
  void OnOperation(std::function<void(const Event&)> hook);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::optional<ado::ObserverScope> scope_;
};

class HyWorld {
 public:
  HyWorld();

  TempServer& Server() { return server_; }
  // "Provider=SQLite;Data Source=<dir>;Initial Catalog=<db>" and `extra`.
  automation::Text ConnectionString(const automation::Text& db = kNewDb,
                                    const automation::Text& extra = {}) const;
  // Puts the HY start-date row into the previous-year AccInformation; the
  // values are SQL literals ("'2025-01-01'", "NULL").
  void SetHYStart(const std::string& cvalue_sql, const std::string& cdefault_sql = "NULL");

  // A login on the new-year database.
  automation::Ref<tqhyjz::host::LoginSession> Login(const automation::Text& language = u"zh-CN",
                                                    const automation::Text& year = u"2026",
                                                    const automation::Text& connection_string = {},
                                                    const automation::Text& password = u"pw");

 private:
  TempServer server_;
};

// Texts as the suite answers them.
automation::Text CatalogText(const automation::Text& key);
automation::Text UiText(const automation::Text& key, const automation::Text& language);

// Registers the suite's classes, makes boxes unattended and points the
// automation registry at a temporary file; once per process.
void PrepareProcess();

}  // namespace tqtest
