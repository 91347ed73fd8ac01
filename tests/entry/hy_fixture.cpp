/*
 * Builds the databases and the event record that the entry's tests run against. A Timeline's State
 * serves both as the ADO observer and as the target of the message-box sink, so operations and
 * boxes land in one vector in the order they arrive, and Frame and Boxes filter copies out of it.
 * HyWorld fills its server with four databases and makes logins whose connection string leads
 * there. PrepareProcess belongs before CatalogText and UiText, which create their objects by
 * ProgID.
 */
#include "hy_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

#include "automation/registry.h"
#include "automation/variant.h"
#include "host/UiServices.h"
#include "suite/suite.h"

namespace tqtest {

namespace {

// The carried tables, with a few columns each; the two invoice tables have
// the columns their filters name.
constexpr const char* kAccountSchema = R"sql(
create table hyoperationprice(id int, cName nvarchar(20));
create table HY_MOMain(id int, cCode nvarchar(20));
create table HY_MODetails(id int, cCode nvarchar(20));
create table hy_scrapreport(id int, cCode nvarchar(20));
create table hy_scrapreports(id int, cCode nvarchar(20));
create table hy_issue(id int, cCode nvarchar(20));
create table hy_issuedetail(id int, cCode nvarchar(20));
create table hy_recieve(id int, cCode nvarchar(20));
create table hy_recievedetail(id int, cCode nvarchar(20));
create table HY_UsedVouch(id int, cCode nvarchar(20));
create table HY_UsedVouchs(id int, cCode nvarchar(20));
create table purbillvouch(pbvid int, cpvbbilltype nvarchar(2));
create table purbillvouchs(id int, pbvid int);
create table HY_LISTREPORT(id int, cCode nvarchar(20));
create table AccInformation(cSysID nvarchar(2), cName nvarchar(50), cvalue nvarchar(100),
                            cDefault nvarchar(100));
)sql";

// The statements of the entry and the session, which Frame keeps.
bool IsFrameStatement(const std::string& sql) {
  // The first two must match in full, down to the two spaces before OFF. The third matches as a
  // prefix, so any where clause may follow it. Case counts in all three.
  return sql == "delete from n6workflow.dbo.UpdateAccountInfo" ||
         sql == "SET CONCAT_NULL_YIELDS_NULL  OFF" ||
         sql.rfind("Select * FROM AccInformation", 0) == 0;
}

}  // namespace

// A box of style 48 with text "abc" gives "box 48: abc". Its title is left out, so a test reads
// that from the Event itself.
std::string Event::ToString() const {
  if (kind == "box") return "box " + std::to_string(style) + ": " + text;
  std::string s = kind + " " + database;
  if (!text.empty()) s += ": " + text;
  if (!error.empty()) s += " [failed]";
  return s;
}

struct Timeline::State : ado::Observer {
  std::vector<Event> events;
  std::function<void(const Event&)> hook;

  void OnOperation(const ado::OperationEvent& e) noexcept override {
    Event ev;
    ev.kind = ado::OperationName(e.op);
    ev.database = e.database.ToUtf8();
    ev.text = e.sql.ToUtf8();
    if (e.error) ev.error = e.error->ToUtf8();
    events.push_back(ev);
    // The event is stored first, so the hook finds it last in Events(). It gets the local copy,
    // which stays valid even if it calls Clear(). An exception leaving the hook would end the
    // program, because this method is noexcept.
    if (hook) hook(ev);
  }
};

Timeline::Timeline() : state_(std::make_shared<State>()) {
  scope_.emplace(state_);
  // The sink holds only a weak pointer, so it does not keep State alive, and a box shown after
  // State is gone is not recorded. Boxes do not call the hook.
  std::weak_ptr<State> weak = state_;
  suite::SetMessageBoxSink([weak](const suite::MessageBoxEvent& box) {
    if (auto state = weak.lock()) {
      Event ev;
      ev.kind = "box";
      ev.text = box.text.ToUtf8();
      ev.title = box.title.ToUtf8();
      ev.style = box.style;
      state->events.push_back(ev);
    }
  });
}

Timeline::~Timeline() {
  scope_.reset();
  suite::SetMessageBoxSink({});
}

// This refers to the live vector: a later operation or box can move its elements, so don't hold
// iterators across a run.
const std::vector<Event>& Timeline::Events() const { return state_->events; }

void Timeline::Clear() { state_->events.clear(); }

std::vector<std::string> Timeline::Frame() const {
  std::vector<std::string> lines;
  for (const Event& e : state_->events) {
    // Only execute and query are filtered; other kinds, such as "open" and "box", always stay.
    if ((e.kind == "execute" || e.kind == "query") && !IsFrameStatement(e.text)) continue;
    lines.push_back(e.ToString());
  }
  return lines;
}

std::vector<Event> Timeline::Boxes() const {
  std::vector<Event> boxes;
  for (const Event& e : state_->events)
    if (e.kind == "box") boxes.push_back(e);
  return boxes;
}

void Timeline::OnOperation(std::function<void(const Event&)> hook) {
  // Replaces the earlier hook; an empty function switches it off.
  state_->hook = std::move(hook);
}

HyWorld::HyWorld() {
  server_.CreateDatabase(kNewDb, kAccountSchema);
  server_.CreateDatabase(kPrevDb, kAccountSchema);
  server_.CreateDatabase(u"tqsystem", R"sql(
    create table UA_ACCOUNT_SUB(cAcc_Id nvarchar(3), iYear int, cSub_Id nvarchar(2),
                                bIsDelete bit, bClosing bit, iModiPeri int,
                                dSubSysUsed datetime);)sql");
  server_.CreateDatabase(u"n6workflow", "create table UpdateAccountInfo(id int);");
}

automation::Text HyWorld::ConnectionString(const automation::Text& db,
                                           const automation::Text& extra) const {
  return server_.ConnectionString(db, extra);
}

void HyWorld::SetHYStart(const std::string& cvalue_sql, const std::string& cdefault_sql) {
  // The arguments are pasted in as SQL, so text brings its own quotes: "'2025-01-01'" and the
  // default end the row with '2025-01-01', NULL. The table has no key, so a second call adds a
  // second row.
  server_.Native(kPrevDb, "insert into AccInformation values ('HY', 'dHYPeriodDate', " +
                              cvalue_sql + ", " + cdefault_sql + ");");
}

automation::Ref<tqhyjz::host::LoginSession> HyWorld::Login(
    const automation::Text& language, const automation::Text& year,
    const automation::Text& connection_string, const automation::Text& password) {
  suite::LoginFields fields;
  fields.password = password;
  fields.account_id = u"001";
  fields.login_year = year;
  // An empty argument means the new-year database. The year does not pick the database, so a test
  // for another one passes its own string.
  fields.connection_string = connection_string.IsEmpty() ? ConnectionString() : connection_string;
  fields.language_id = language;
  return suite::MakeLoginSession(fields);
}

automation::Text CatalogText(const automation::Text& key) {
  auto catalog =
      automation::CreateObjectAs<tqhyjz::host::TextCatalog>(tqhyjz::host::kProgIdTextCatalog);
  return catalog->GetText(automation::MakeArray({automation::Variant(key)}));
}

automation::Text UiText(const automation::Text& key, const automation::Text& language) {
  auto ui = automation::CreateObjectAs<tqhyjz::host::UiServices>(tqhyjz::host::kProgIdUiServices);
  return ui->GetString(key, language);
}

void PrepareProcess() {
  static std::once_flag once;
  // If the body throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    // Never touch the user's own registry file. The registry trusts only a
    // folder of its owner's (not /tmp itself): a private one from mkdtemp.
    std::string dir =
        (std::filesystem::temp_directory_path() / "tqhyjz-entry-registry-XXXXXX").string();
    // mkdtemp writes the real name over the six X's in dir, so the paths below must be built after
    // it.
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const auto registry = std::filesystem::path(dir) / "registry";
    // Set ahead of the registrations below, and the 1 replaces any value inherited from the
    // environment.
    setenv("TQ_AUTOMATION_REGISTRY", registry.c_str(), 1);
    // Removed when the process ends, with its lock file.
    static const struct RemoveAtExit {
      std::filesystem::path dir;
      ~RemoveAtExit() {
        std::error_code ec;
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would end the program.
        std::filesystem::remove_all(dir, ec);
      }
    } remove_at_exit{dir};
    suite::RegisterClassesInProcess();
    suite::RegisterCarryforwardClass();
    suite::SetUnattended(true);
  });
}

}  // namespace tqtest
