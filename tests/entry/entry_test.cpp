// The entry object and the carry-forward run: every exit of a run, on the
// real embedded server with the suite's real components.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ado/ado.h"
#include "adodb/adodb.h"
#include "automation/error.h"
#include "automation/registry.h"
#include "entry/clsJZHY.h"
#include "entry_fixture.h"
#include "suite/suite.h"
#include "data_connection.h"
#include "suite_internal.h"

namespace tqtest {
namespace {

using automation::Ref;
using automation::Text;
using automation::Variant;
using tqhyjz::g_connSource;
using tqhyjz::g_connTarget;

constexpr const char* kStart =
    "query ACCT001_2025: Select * FROM AccInformation where cSysID='HY' and "
    "cName='dHYPeriodDate'";
constexpr const char* kConcatNew = "execute ACCT001_2026: SET CONCAT_NULL_YIELDS_NULL  OFF";
constexpr const char* kConcatPrev = "execute ACCT001_2025: SET CONCAT_NULL_YIELDS_NULL  OFF";
constexpr const char* kWorkflow =
    "execute ACCT001_2026: delete from n6workflow.dbo.UpdateAccountInfo";

// Points the suite's catalogue at a file that is not a catalogue while it
// lives, so that every text lookup fails.
class BrokenCatalog {
 public:
  BrokenCatalog() {
    const char* old = getenv("TQ_RESOURCE_CATALOG");
    if (old) old_ = old;
    had_old_ = old != nullptr;
    path_ = std::filesystem::temp_directory_path() /
            ("tqhyjz-broken-catalog-" + std::to_string(getpid()) + ".json");
    std::ofstream(path_) << "{ not json";
    setenv("TQ_RESOURCE_CATALOG", path_.c_str(), 1);
  }
  ~BrokenCatalog() {
    if (had_old_) {
      setenv("TQ_RESOURCE_CATALOG", old_.c_str(), 1);
    } else {
      unsetenv("TQ_RESOURCE_CATALOG");
    }
    std::filesystem::remove(path_);
  }

 private:
  std::filesystem::path path_;
  std::string old_;
  bool had_old_ = false;
};

class EntryTest : public EntryFixture {
 protected:
  bool CallJZHY(Variant objLogin) {
    Ref<tqhyjz::clsJZHY> entry = automation::MakeRef<tqhyjz::clsJZHY>();
    return entry->JZHY(objLogin) != automation::kFalse;
  }
  bool Run(const Text& language = u"zh-CN", const Text& year = u"2026") {
    return CallJZHY(Variant(Ref<automation::Object>(world_->Login(language, year))));
  }
  // A DataConnection opened on the new-year database, outside any run.
  Ref<tqhyjz::host::DataConnection> OpenedConnection() {
    auto conn = automation::CreateObjectAs<tqhyjz::host::DataConnection>(
        tqhyjz::host::kProgIdDataConnection);
    conn->Open(world_->ConnectionString(), Variant::Bool(false), Variant::Bool(false),
               Variant(Text(u";PWD=pw")));
    return conn;
  }
  std::string FirstError() const {
    for (const Event& e : timeline_.Events())
      if (!e.error.empty()) return e.error;
    return "(no failed operation)";
  }
  std::string Box(int style, const Text& text) const {
    return "box " + std::to_string(style) + ": " + text.ToUtf8();
  }
};

// Every exit of a run: what ran, in what order around the boxes, the result
// and what is left of the connections.
TEST_F(EntryTest, EveryExitOfARun) {
  const std::string success = Box(64, UiText(u"N6.SCM.TQGXLJZ.jzsn.00311", u"zh-CN"));
  struct Case {
    const char* name;
    bool with_login;
    std::function<void(EntryTest&)> arrange;
    bool result;
    // Expected frame; "{error}" stands for the first failed operation's
    // description.
    std::vector<std::string> frame;
    // What the module holds afterwards: the references held before the
    // call, none, or the connections of this run left open.
    enum { kEarlier, kNone, kOpenedHere } refs;
    const char16_t* login_year = u"2026";
  };
  const std::vector<Case> cases = {
      {"no login object",
       false,
       [](EntryTest&) {},
       false,
       {Box(0, UiText(u"N6.SCM.TQGXLJZ.clsjzsn.00514", u"en-US"))},
       Case::kEarlier},
      {"host's class cannot be created",
       true,
       [](EntryTest&) {
         automation::UnregisterLocalClass(
             *automation::ClassIdFromProgId(tqhyjz::host::kProgIdCarryforward));
       },
       false,
       {"box 0: ActiveX component can't create object: R6IVOrOzirEvir.clsCarryforward"},
       Case::kNone},
      {"session setup fails",
       true,
       [](EntryTest& t) { t.world_->SetHYStart("'2025-01-01'"); },
       false,
       // The previous year 2029 has no database.
       {"open ACCT001_2026", "open ACCT001_2029 [failed]", "box 0: {error}"},
       Case::kOpenedHere,
       u"2030"},
      {"HY not started",
       true,
       [](EntryTest& t) { t.world_->SetHYStart("NULL"); },
       false,
       {"open ACCT001_2026", "open ACCT001_2025", kStart,
        Box(0, CatalogText(u"N6.HY.TQHYJZ.00001")), "close ACCT001_2026", "close ACCT001_2025"},
       Case::kNone},
      {"year turn fails",
       true,
       [](EntryTest& t) {
         t.world_->SetHYStart("'2025-01-01'");
         t.world_->Server().Native(kPrevDb, "drop table HY_MOMain;");
       },
       false,
       {"open ACCT001_2026", "open ACCT001_2025", kStart, kConcatNew, kConcatPrev,
        "begin ACCT001_2026", kWorkflow, Box(0, CatalogText(u"N6.HY.TQHYJZ.00002")),
        "rollback ACCT001_2026", "close ACCT001_2026", "close ACCT001_2025"},
       Case::kNone},
      {"error inside the transaction",
       true,
       [](EntryTest& t) {
         t.world_->SetHYStart("'2025-01-01'");
         t.world_->Server().Native(u"n6workflow", "drop table UpdateAccountInfo;");
       },
       false,
       {"open ACCT001_2026", "open ACCT001_2025", kStart, kConcatNew, kConcatPrev,
        "begin ACCT001_2026", std::string(kWorkflow) + " [failed]", "rollback ACCT001_2026",
        "close ACCT001_2026", "close ACCT001_2025", "box 16: {error}"},
       Case::kNone},
      {"error inside the run's error path",
       true,
       [](EntryTest& t) {
         t.world_->SetHYStart("'2025-01-01'");
         // The previous-year connection is lost right after the commit, so
         // closing it fails; the run's error path then finds the new-year
         // reference already released.
         t.timeline_.OnOperation([](const Event& e) {
           if (e.kind == "commit") g_connSource->AdoConnection()->Close();
         });
       },
       false,
       {"open ACCT001_2026", "open ACCT001_2025", kStart, kConcatNew, kConcatPrev,
        "begin ACCT001_2026", kWorkflow, kWorkflow, "commit ACCT001_2026", "close ACCT001_2025",
        success, "close ACCT001_2026", Box(0, automation::Describe(automation::kErrObjectNotSet))},
       Case::kNone},
      {"success",
       true,
       [](EntryTest& t) { t.world_->SetHYStart("'2025-01-01'"); },
       true,
       {"open ACCT001_2026", "open ACCT001_2025", kStart, kConcatNew, kConcatPrev,
        "begin ACCT001_2026", kWorkflow, kWorkflow, "commit ACCT001_2026", success,
        "close ACCT001_2026", "close ACCT001_2025"},
       Case::kNone},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenewWorld();
    timeline_.OnOperation({});
    // Connections left from an earlier run: only the no-login exit keeps
    // these references; every other exit replaces or drops them without
    // closing them.
    Ref<tqhyjz::host::DataConnection> earlier = OpenedConnection();
    g_connTarget = earlier;
    g_connSource = earlier;
    timeline_.Clear();
    c.arrange(*this);

    const bool result = c.with_login ? Run(u"zh-CN", c.login_year) : CallJZHY(Variant());
    timeline_.OnOperation({});
    suite::RegisterCarryforwardClass();

    EXPECT_EQ(result, c.result);
    std::vector<std::string> expected = c.frame;
    for (std::string& line : expected) {
      const auto at = line.find("{error}");
      if (at != std::string::npos) line.replace(at, 7, FirstError());
    }
    EXPECT_EQ(timeline_.Frame(), expected);
    // Every box is logged, in order, with nothing between; each carries the
    // default title.
    EXPECT_EQ(tqhyjz::g_strMsgLog, BoxTexts());
    for (const Event& box : timeline_.Boxes())
      EXPECT_EQ(box.title, CatalogText(u"N6.HY.TQHYJZ.00003").ToUtf8());
    switch (c.refs) {
      case Case::kEarlier:
        EXPECT_EQ(g_connTarget, earlier);
        EXPECT_EQ(g_connSource, earlier);
        break;
      case Case::kNone:
        EXPECT_FALSE(g_connTarget);
        EXPECT_FALSE(g_connSource);
        break;
      case Case::kOpenedHere:
        // Nothing is undone: the new-year connection stays open.
        ASSERT_TRUE(g_connTarget);
        EXPECT_NE(g_connTarget, earlier);
        EXPECT_EQ(g_connTarget->AdoConnection()->State(), ado::adStateOpen);
        break;
    }
    // Connections are never closed behind the caller's back.
    EXPECT_EQ(earlier->AdoConnection()->State(), ado::adStateOpen);
    EXPECT_EQ(suite::LiveCarryforwardInstances(), 0);
  }
}

TEST_F(EntryTest, NoLoginKeepsTheSessionAndLooksTheTextUpInEnglish) {
  tqhyjz::g_strLanguage = u"zh-CN";
  Ref<tqhyjz::host::LoginSession> earlier = world_->Login();
  tqhyjz::g_objLogin = earlier;

  EXPECT_FALSE(CallJZHY(Variant(Ref<automation::Object>())));

  EXPECT_EQ(tqhyjz::g_strMsgLog, UiText(u"N6.SCM.TQGXLJZ.clsjzsn.00514", u"en-US"));
  EXPECT_EQ(tqhyjz::g_strLanguage, Text(u"zh-CN"));
  EXPECT_EQ(tqhyjz::g_objLogin, earlier);
}

TEST_F(EntryTest, SuccessCarriesTheRowsAndLooksTheTextUpInTheLoginLanguage) {
  struct Case {
    const char16_t* login_language;
    const char16_t* language;
  };
  const Case cases[] = {{u"", u"zh-CN"}, {u"en-US", u"en-US"}, {u"zh-CN", u"zh-CN"}};
  world_->SetHYStart("'2025-01-01'");
  world_->Server().Native(kPrevDb, "insert into HY_MOMain values (1, 'MO-1');");
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.login_language).ToUtf8());
    ResetModuleState();
    timeline_.Clear();

    EXPECT_TRUE(Run(c.login_language));

    EXPECT_EQ(tqhyjz::g_strLanguage, Text(c.language));
    EXPECT_EQ(tqhyjz::g_strMsgLog, UiText(u"N6.SCM.TQGXLJZ.jzsn.00311", c.language));
    EXPECT_EQ(world_->Server().NativeQuery(kNewDb, "select id, cCode from HY_MOMain"),
              (Rows{{"1", "MO-1"}}));
    // getTransferMsg still answers False after a committed run.
    Ref<tqhyjz::clsJZHY> entry = automation::MakeRef<tqhyjz::clsJZHY>();
    Text log;
    EXPECT_EQ(entry->getTransferMsg(log), automation::kFalse);
    EXPECT_EQ(log, tqhyjz::g_strMsgLog);
  }
}

// An ADO that the component can reach only late-bound: each object answers
// Dispatch alone (no ADO interface) and forwards to the project's own ADO
// object, so that every call the component makes on a recordset, its
// fields and their items goes by name. The names asked for are recorded.
class DispatchOnly final : public automation::Dispatch {
 public:
  // `wrap_results` false: the objects handed out are the target's own.
  DispatchOnly(Ref<automation::Dispatch> target, std::vector<Text>* names,
               bool wrap_results = true)
      : target_(std::move(target)), names_(names), wrap_results_(wrap_results) {}
  automation::DispId GetIdOfName(const Text& name) override {
    names_->push_back(name);
    return target_->GetIdOfName(name);
  }
  Variant Invoke(automation::DispId id, automation::InvokeKind kind,
                 std::span<Variant> args) override {
    Variant result = target_->Invoke(id, kind, args);
    // An object handed out is reached by name too.
    if (wrap_results_ && result.IsObject() && result.ToObject())
      if (auto d = automation::QueryRef<automation::Dispatch>(result.ToObject()))
        return Variant(Ref<automation::Object>(automation::MakeRef<DispatchOnly>(d, names_)));
    return result;
  }

 private:
  Ref<automation::Dispatch> target_;
  std::vector<Text>* names_;
  bool wrap_results_;
};

class DispatchOnlyRecordsets final : public automation::ClassFactory {
 public:
  explicit DispatchOnlyRecordsets(std::vector<Text>* names) : names_(names) {}
  Ref<automation::Object> CreateInstance() override {
    Ref<automation::Dispatch> real(automation::MakeRef<ado::Recordset>());
    return Ref<automation::Object>(automation::MakeRef<DispatchOnly>(real, names_));
  }

 private:
  std::vector<Text>* names_;
};

TEST_F(EntryTest, CarriesForwardWithRecordsetsReachedOnlyByName) {
  std::vector<Text> names;
  automation::RegisterLocalClass(
      adodb::kProgIdRecordset,
      {0x0E5A9C21, 0x7D43, 0x4B8E, {0x91, 0x6F, 0x2C, 0xB0, 0x3D, 0x58, 0xE4, 0x17}},
      automation::MakeRef<DispatchOnlyRecordsets>(&names));
  struct Restore {
    ~Restore() { ado::RegisterClassesInProcess(); }
  } restore;
  world_->SetHYStart("'2025-01-01'");
  world_->Server().Native(kPrevDb, "insert into HY_MOMain values (1, 'MO-1');");

  EXPECT_TRUE(Run());

  EXPECT_EQ(world_->Server().NativeQuery(kNewDb, "select id, cCode from HY_MOMain"),
            (Rows{{"1", "MO-1"}}));
  EXPECT_EQ(tqhyjz::g_strMsgLog, UiText(u"N6.SCM.TQGXLJZ.jzsn.00311", u"zh-CN"));
  // The start check and every column list went through the names.
  for (const char16_t* name : {u"CursorLocation", u"Open", u"EOF", u"Fields", u"Item", u"Count",
                               u"Name", u"Type", u"Value", u"Close"})
    EXPECT_NE(std::find(names.begin(), names.end(), Text(name)), names.end()) << Text(name);
  EXPECT_EQ(std::count(names.begin(), names.end(), Text(u"Open")), 15);
}

// A factory of the suite's objects as a COM server of the suite hands them
// out: answering only by name (the suite's own dispatch), each name asked
// for recorded.
class ByNameFactory final : public automation::ClassFactory {
 public:
  ByNameFactory(std::function<Ref<automation::Dispatch>()> make, std::vector<Text>* names)
      : make_(std::move(make)), names_(names) {}
  Ref<automation::Object> CreateInstance() override {
    return Ref<automation::Object>(automation::MakeRef<DispatchOnly>(make_(), names_, false));
  }

 private:
  std::function<Ref<automation::Dispatch>()> make_;
  std::vector<Text>* names_;
};

// The suite's classes and the login reached only by the names of the
// suite's interfaces, as the component meets another COM server's objects
// on Windows: the run commits the same rows and shows the same text, and a
// login that lacks one of the five names is refused before anything runs.
TEST_F(EntryTest, CarriesForwardWithTheSuiteReachedOnlyByName) {
  namespace internal = suite::internal;
  // The texts as the suite's classes answer them, before they are replaced.
  const Text done = UiText(u"N6.SCM.TQGXLJZ.jzsn.00311", u"en-US");
  const Text failed = CatalogText(u"N6.HY.TQHYJZ.00002");
  std::vector<Text> names;
  const automation::Guid ids[] = {
      {0x3F1C5E27, 0x84A0, 0x4C6B, {0x9E, 0x21, 0x55, 0x0D, 0xA3, 0x7B, 0x19, 0xC4}},
      {0x3F1C5E28, 0x84A0, 0x4C6B, {0x9E, 0x21, 0x55, 0x0D, 0xA3, 0x7B, 0x19, 0xC4}},
      {0x3F1C5E29, 0x84A0, 0x4C6B, {0x9E, 0x21, 0x55, 0x0D, 0xA3, 0x7B, 0x19, 0xC4}},
  };
  automation::RegisterLocalClass(
      tqhyjz::host::kProgIdDataConnection, ids[0],
      automation::MakeRef<ByNameFactory>(
          [] { return internal::DispatchOf(internal::NewDataConnection()); }, &names));
  automation::RegisterLocalClass(
      tqhyjz::host::kProgIdUiServices, ids[1],
      automation::MakeRef<ByNameFactory>(
          [] { return internal::DispatchOf(internal::NewUiServices()); }, &names));
  automation::RegisterLocalClass(
      tqhyjz::host::kProgIdTextCatalog, ids[2],
      automation::MakeRef<ByNameFactory>(
          [] { return internal::DispatchOf(internal::NewTextCatalog()); }, &names));
  struct Restore {
    ~Restore() { suite::RegisterClassesInProcess(); }
  } restore;
  world_->SetHYStart("'2025-01-01'");
  world_->Server().Native(kPrevDb, "insert into HY_MOMain values (1, 'MO-1');");
  Ref<automation::Dispatch> login(world_->Login(u"en-US"));
  // Each run on a thread of its own: the component keeps its message
  // components for the thread, and these must be created here.
  auto run_on_new_thread = [&](Text* log) {
    bool committed = false;
    std::thread([&] {
      try {
        committed = CallJZHY(Variant(Ref<automation::Object>(
            automation::MakeRef<DispatchOnly>(login, &names, false))));
      } catch (const automation::Error& e) {
        ADD_FAILURE() << "JZHY raised " << e.Number() << ": " << e.Description().ToUtf8();
      }
      *log = tqhyjz::g_strMsgLog;
      ResetModuleState();
    }).join();
    return committed;
  };

  Text log;
  EXPECT_TRUE(run_on_new_thread(&log));

  EXPECT_EQ(world_->Server().NativeQuery(kNewDb, "select id, cCode from HY_MOMain"),
            (Rows{{"1", "MO-1"}}));
  EXPECT_EQ(log, done);
  for (const char16_t* name :
       {u"Password", u"AccountId", u"LoginYear", u"ConnectionString", u"LanguageId", u"Open",
        u"AdoConnection", u"BeginTrans", u"Execute", u"OpenRecordset", u"CommitTrans",
        u"Close", u"GetText", u"MessageBox"})
    EXPECT_NE(std::find(names.begin(), names.end(), Text(name)), names.end()) << Text(name);
  EXPECT_EQ(std::count(names.begin(), names.end(), Text(u"BeginTrans")), 1);

  // A failing statement's error comes back through the names: the run
  // rolls back and the new year stays as it was.
  world_->Server().Native(kNewDb, "drop table hy_scrapreport;");
  world_->Server().Native(kNewDb, "insert into HY_MOMain values (2, 'MO-2');");
  names.clear();
  EXPECT_FALSE(run_on_new_thread(&log));
  EXPECT_EQ(log, failed);
  EXPECT_EQ(std::count(names.begin(), names.end(), Text(u"RollbackTrans")), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), Text(u"CommitTrans")), 0);
  EXPECT_EQ(world_->Server().NativeQuery(kNewDb, "select id, cCode from HY_MOMain order by id"),
            (Rows{{"1", "MO-1"}, {"2", "MO-2"}}));

  // An object that answers by name but lacks the login session's members.
  Ref<automation::Dispatch> not_a_login = internal::DispatchOf(internal::NewTextCatalog());
  try {
    CallJZHY(Variant(Ref<automation::Object>(not_a_login)));
    ADD_FAILURE() << "no error";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.Number(), automation::kErrTypeMismatch);
  }
}

TEST_F(EntryTest, FailedYearTurnLeavesTheNewYearAsItWas) {
  world_->SetHYStart("'2025-01-01'");
  world_->Server().Native(kNewDb, "insert into hyoperationprice values (7, 'kept');");
  world_->Server().Native(kPrevDb, "drop table HY_LISTREPORT;");

  EXPECT_FALSE(Run());

  EXPECT_EQ(world_->Server().NativeQuery(kNewDb, "select id, cName from hyoperationprice"),
            (Rows{{"7", "kept"}}));
}

TEST_F(EntryTest, TwoRunsOnOneThreadLogBothInOrder) {
  world_->SetHYStart("NULL");
  EXPECT_FALSE(Run());
  world_->Server().Native(kPrevDb,
                          "update AccInformation set cvalue = '2025-01-01' where cSysID = 'HY';");
  EXPECT_TRUE(Run());

  Ref<tqhyjz::clsJZHY> other = automation::MakeRef<tqhyjz::clsJZHY>();
  Text log;
  other->getTransferMsg(log);
  EXPECT_EQ(log,
            CatalogText(u"N6.HY.TQHYJZ.00001") + UiText(u"N6.SCM.TQGXLJZ.jzsn.00311", u"zh-CN"));
}

TEST_F(EntryTest, ModuleStateBelongsToItsThread) {
  // This thread already has messages; a new thread starts with none.
  tqhyjz::g_strMsgLog = u"earlier text of this thread";
  Text log = u"overwritten";
  automation::VariantBool got = automation::kTrue;
  bool login_result = true;
  std::thread([&] {
    Ref<tqhyjz::clsJZHY> entry = automation::MakeRef<tqhyjz::clsJZHY>();
    Variant nothing;
    login_result = entry->JZHY(nothing) != automation::kFalse;
    got = entry->getTransferMsg(log);
  }).join();

  EXPECT_FALSE(login_result);
  EXPECT_EQ(got, automation::kFalse);
  EXPECT_EQ(log, UiText(u"N6.SCM.TQGXLJZ.clsjzsn.00514", u"en-US"));
  EXPECT_EQ(tqhyjz::g_strMsgLog, Text(u"earlier text of this thread"));
}

TEST_F(EntryTest, ErrorInsideTheEntrysErrorPathFailsTheCall) {
  BrokenCatalog broken;
  Ref<tqhyjz::clsJZHY> entry = automation::MakeRef<tqhyjz::clsJZHY>();
  Variant nothing;

  EXPECT_THROW(entry->JZHY(nothing), automation::Error);

  EXPECT_TRUE(timeline_.Boxes().empty());
  EXPECT_TRUE(tqhyjz::g_strMsgLog.IsEmpty());
}

TEST_F(EntryTest, DispatchByNameAndById) {
  Ref<tqhyjz::clsJZHY> entry = automation::MakeRef<tqhyjz::clsJZHY>();
  automation::Dispatch& dispatch = *entry;
  struct NameCase {
    const char16_t* name;
    automation::DispId id;
  };
  const NameCase names[] = {{u"JZHY", 0x60030000},
                            {u"jzhy", 0x60030000},
                            {u"getTransferMsg", 0x60030001},
                            {u"GETTRANSFERMSG", 0x60030001}};
  for (const NameCase& n : names) EXPECT_EQ(dispatch.GetIdOfName(n.name), n.id) << Text(n.name);

  // JZHY by name: no login, False; the argument is left as it was.
  std::vector<Variant> args{Variant()};
  EXPECT_EQ(dispatch.InvokeByName(u"JZHY", args), Variant::Bool(false));
  EXPECT_TRUE(args[0].IsEmpty());
  // getTransferMsg by id writes the log back into its argument.
  args = {Variant(Text(u"old"))};
  EXPECT_EQ(dispatch.Invoke(0x60030001, automation::InvokeKind::kMethod, args),
            Variant::Bool(false));
  EXPECT_EQ(args[0], Variant(UiText(u"N6.SCM.TQGXLJZ.clsjzsn.00514", u"en-US")));

  struct ErrorCase {
    const char* name;
    std::function<void()> call;
    std::int32_t number;
  };
  const ErrorCase errors[] = {
      {"unknown name", [&] { dispatch.GetIdOfName(u"Run"); }, automation::kErrNoSuchMember},
      {"unknown id",
       [&] {
         std::vector<Variant> a{Variant()};
         dispatch.Invoke(0x60030002, automation::InvokeKind::kMethod, a);
       },
       automation::kErrNoSuchMember},
      {"no argument",
       [&] {
         std::vector<Variant> a;
         dispatch.Invoke(0x60030000, automation::InvokeKind::kMethod, a);
       },
       automation::kErrWrongArgCount},
      {"argument left out",
       [&] {
         std::vector<Variant> a{Variant::Missing()};
         dispatch.Invoke(0x60030001, automation::InvokeKind::kMethod, a);
       },
       automation::kErrArgNotOptional},
      {"login that is no object",
       [&] {
         std::vector<Variant> a{Variant(Text(u"login"))};
         dispatch.Invoke(0x60030000, automation::InvokeKind::kMethod, a);
       },
       automation::kErrTypeMismatch},
      {"object that is no login",
       [&] {
         std::vector<Variant> a{Variant(Ref<automation::Object>(entry))};
         dispatch.Invoke(0x60030000, automation::InvokeKind::kMethod, a);
       },
       automation::kErrTypeMismatch},
  };
  for (const ErrorCase& e : errors) {
    try {
      e.call();
      ADD_FAILURE() << e.name << ": no error";
    } catch (const automation::Error& err) {
      EXPECT_EQ(err.Number(), e.number) << e.name;
    }
  }
}

TEST_F(EntryTest, LoginArgumentIsPassedBackUnchanged) {
  world_->SetHYStart("NULL");
  Ref<tqhyjz::host::LoginSession> login = world_->Login();
  Ref<tqhyjz::clsJZHY> entry = automation::MakeRef<tqhyjz::clsJZHY>();
  std::vector<Variant> args{Variant(Ref<automation::Object>(login))};

  EXPECT_EQ(entry->Invoke(0x60030000, automation::InvokeKind::kMethod, args), Variant::Bool(false));

  EXPECT_EQ(args[0], Variant(Ref<automation::Object>(login)));
  EXPECT_EQ(tqhyjz::g_objLogin, login);
}

}  // namespace
}  // namespace tqtest
