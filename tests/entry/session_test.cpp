// Session setup and the subsystem start check, on the real embedded server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ado/ado.h"
#include "automation/error.h"
#include "entry_fixture.h"

namespace tqtest {
namespace {

using automation::Text;
using tqhyjz::g_bHYStarted;
using tqhyjz::g_connSource;
using tqhyjz::g_connTarget;
using tqhyjz::g_objLogin;

class SessionTest : public EntryFixture {
 protected:
  bool Open(const Text& year = u"2026", const Text& connection_string = {},
            const Text& password = u"pw") {
    g_objLogin = world_->Login(u"zh-CN", year, connection_string, password);
    return tqhyjz::OpenSession();
  }
  void ClearStartRows() { world_->Server().Native(kPrevDb, "delete from AccInformation;"); }
};

constexpr const char* kStartQuery =
    "Select * FROM AccInformation where cSysID='HY' and cName='dHYPeriodDate'";
constexpr const char* kConcatOff = "SET CONCAT_NULL_YIELDS_NULL  OFF";

TEST_F(SessionTest, StartDateValuesReadAsStartedOrNot) {
  struct Case {
    const char* name;
    const char* cvalue;  // SQL literal; nullptr: no row at all
    const char* cdefault;
    bool started;
  };
  const Case cases[] = {
      {"iso date", "'2025-01-01'", "NULL", true},
      {"iso date and time", "'2025-01-01 08:30:00'", "NULL", true},
      {"iso with T", "'2025-01-01T08:30:00'", "NULL", true},
      {"slashes", "'2025/1/1'", "NULL", true},
      {"dots", "'2025.01.01'", "NULL", true},
      {"zh-CN form", "'2025年1月1日'", "NULL", true},
      {"en-US m/d/yyyy", "'1/5/2025'", "NULL", true},
      {"month name", "'January 5, 2025'", "NULL", true},
      {"impossible date", "'2025-02-30'", "NULL", false},
      {"plain number", "'2025'", "NULL", false},
      {"serial number", "'45000'", "NULL", false},
      {"other text", "'started'", "NULL", false},
      {"empty value, date default", "''", "'2025-01-01'", true},
      {"null value, date default", "NULL", "'2025-01-01'", true},
      {"text value hides the date default", "'x'", "'2025-01-01'", false},
      {"blank value hides the date default", "' '", "'2025-01-01'", false},
      {"null value, null default", "NULL", "NULL", false},
      {"null value, text default", "NULL", "'none'", false},
      {"no row", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    ResetModuleState();
    ClearStartRows();
    if (c.cvalue) world_->SetHYStart(c.cvalue, c.cdefault);
    EXPECT_EQ(Open(), c.started) << c.name;
    EXPECT_EQ(g_bHYStarted, c.started ? automation::kTrue : automation::kFalse) << c.name;
  }
}

TEST_F(SessionTest, TheFirstRowTheServerReturnsDecides) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    bool started;
  };
  const Case cases[] = {
      {"text first", "'x'", "'2025-01-01'", false},
      {"date first", "'2025-01-01'", "'x'", true},
  };
  for (const Case& c : cases) {
    ResetModuleState();
    ClearStartRows();
    world_->SetHYStart(c.first);
    world_->SetHYStart(c.second);
    EXPECT_EQ(Open(), c.started) << c.name;
  }
}

TEST_F(SessionTest, LoginYearReadsAsValGivesThePreviousYear) {
  struct Case {
    const char* login_year;
    const char* prev_year;
  };
  const Case cases[] = {
      {"2026", "2025"},     {" 2026 ", "2025"},  {"\t2026\n", "2025"}, {"2 0 2 6", "2025"},
      {"2026abc", "2025"},  {"2026 年", "2025"}, {"&H7EA", "2025"},    {"2.026E3", "2025"},
      {"2026.5", "2025.5"}, {"", "-1"},          {"abc", "-1"},        {"-3", "-4"},
  };
  world_->SetHYStart("'2025-01-01'");
  for (const Case& c : cases) {
    ResetModuleState();
    Open(Text(c.login_year));
    EXPECT_EQ(tqhyjz::g_strPrevYear, Text(c.prev_year)) << "LoginYear '" << c.login_year << "'";
    EXPECT_EQ(tqhyjz::g_strTargetDb, Text(kNewDb)) << "LoginYear '" << c.login_year << "'";
    EXPECT_EQ(tqhyjz::g_strSourceDb, Text(u"ACCT001_") + Text(c.prev_year))
        << "LoginYear '" << c.login_year << "'";
  }
}

TEST_F(SessionTest, PreviousYearConnectionStringReplacesEveryExactOccurrence) {
  struct Case {
    const char* name;
    const char16_t* extra;           // appended to the login's connection string
    const char16_t* expected_extra;  // as the previous-year connection keeps it
  };
  const Case cases[] = {
      {"named once", u"", u""},
      {"named twice", u"Application Name=ACCT001_2026", u"Application Name=ACCT001_2025"},
      {"other case is not the name", u"Application Name=acct001_2026",
       u"Application Name=acct001_2026"},
  };
  world_->SetHYStart("'2025-01-01'");
  for (const Case& c : cases) {
    ResetModuleState();
    ASSERT_TRUE(Open(u"2026", world_->ConnectionString(kNewDb, c.extra))) << c.name;
    const Text source = ado::OwnConnection(g_connSource->AdoConnection())->ConnectionString();
    EXPECT_NE(source.Find(u"Initial Catalog=ACCT001_2025"), std::u16string::npos)
        << c.name << ": " << source;
    EXPECT_NE(source.Find(c.expected_extra), std::u16string::npos) << c.name << ": " << source;
    EXPECT_EQ(source.Find(u"ACCT001_2026"), std::u16string::npos) << c.name << ": " << source;
  }
}

TEST_F(SessionTest, StartedSessionPreparesBothConnectionsInOrder) {
  world_->SetHYStart("'2025-01-01'");
  std::vector<std::pair<int, int>> timeouts_at_concat;
  timeline_.OnOperation([&](const Event& e) {
    if (e.kind == "execute" && e.text == kConcatOff) {
      timeouts_at_concat.emplace_back(g_connTarget->AdoConnection()->CommandTimeout(),
                                      g_connSource->AdoConnection()->CommandTimeout());
    }
  });

  ASSERT_TRUE(Open());

  std::vector<std::string> events;
  for (const Event& e : timeline_.Events()) events.push_back(e.ToString());
  EXPECT_EQ(events, (std::vector<std::string>{
                        "open ACCT001_2026",
                        "open ACCT001_2025",
                        std::string("query ACCT001_2025: ") + kStartQuery,
                        std::string("execute ACCT001_2026: ") + kConcatOff,
                        std::string("execute ACCT001_2025: ") + kConcatOff,
                    }));
  // Both limits were lifted before the first statement of the settings.
  EXPECT_EQ(timeouts_at_concat, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}}));
  EXPECT_EQ(g_connTarget->AdoConnection()->State(), ado::adStateOpen);
  EXPECT_EQ(g_connSource->AdoConnection()->State(), ado::adStateOpen);
  EXPECT_TRUE(tqhyjz::g_strMsgLog.IsEmpty());
}

TEST_F(SessionTest, NotStartedShowsOneMessageAndChangesNothingElse) {
  world_->SetHYStart("NULL");

  EXPECT_FALSE(Open());

  std::vector<std::string> events;
  for (const Event& e : timeline_.Events()) events.push_back(e.ToString());
  EXPECT_EQ(events, (std::vector<std::string>{
                        "open ACCT001_2026",
                        "open ACCT001_2025",
                        std::string("query ACCT001_2025: ") + kStartQuery,
                        "box 0: " + CatalogText(u"N6.HY.TQHYJZ.00001").ToUtf8(),
                    }));
  EXPECT_EQ(tqhyjz::g_strMsgLog, CatalogText(u"N6.HY.TQHYJZ.00001"));
  EXPECT_EQ(timeline_.Boxes().at(0).title, CatalogText(u"N6.HY.TQHYJZ.00003").ToUtf8());
  // Both stay open, with their time limits untouched.
  EXPECT_EQ(g_connTarget->AdoConnection()->State(), ado::adStateOpen);
  EXPECT_EQ(g_connSource->AdoConnection()->State(), ado::adStateOpen);
  EXPECT_EQ(g_connTarget->AdoConnection()->CommandTimeout(), 30);
  EXPECT_EQ(g_connSource->AdoConnection()->CommandTimeout(), 30);
}

TEST_F(SessionTest, PreviousYearThatCannotBeOpenedShowsTheErrorWithoutThePassword) {
  const Text password = u"Pw-S3cret!";
  // The login year points at a previous year that has no database.
  EXPECT_FALSE(Open(u"2030", {}, password));

  const std::vector<Event>& events = timeline_.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].ToString(), "open ACCT001_2026");
  EXPECT_EQ(events[1].kind, "open");
  ASSERT_FALSE(events[1].error.empty());
  // The description is shown as the failed open reported it: no start check.
  EXPECT_EQ(events[2].ToString(), "box 0: " + events[1].error);
  EXPECT_EQ(tqhyjz::g_strMsgLog, Text(events[1].error));
  EXPECT_EQ(g_connTarget->AdoConnection()->State(), ado::adStateOpen);
  ASSERT_TRUE(g_connSource);
  EXPECT_EQ(g_connSource->AdoConnection()->State(), ado::adStateClosed);

  const std::string secret = password.ToUtf8();
  for (const Event& e : events) {
    EXPECT_EQ(e.text.find(secret), std::string::npos) << e.ToString();
    EXPECT_EQ(e.error.find(secret), std::string::npos) << e.ToString();
  }
  EXPECT_EQ(tqhyjz::g_strMsgLog.ToUtf8().find(secret), std::string::npos);
}

TEST_F(SessionTest, ErrorsBeforeTheSecondConnectionShowTheirDescription) {
  world_->Server().CreateDatabase(u"ABC");
  struct Case {
    const char* name;
    bool with_login;
    const char16_t* year;
    const char16_t* database;
    std::int32_t error;
    bool target_open;  // the new-year connection was opened before the error
  };
  const Case cases[] = {
      {"no login stored", false, u"2026", kNewDb, automation::kErrObjectNotSet, false},
      {"year too large for a number", true, u"1E400", kNewDb, automation::kErrOverflow, false},
      // Removing four characters from a shorter name is an invalid call.
      {"database name shorter than a year", true, u"2026", u"ABC", automation::kErrInvalidCall,
       true},
  };
  for (const Case& c : cases) {
    ResetModuleState();
    if (c.with_login) {
      g_objLogin = world_->Login(u"zh-CN", c.year, world_->ConnectionString(c.database));
    }

    EXPECT_FALSE(tqhyjz::OpenSession()) << c.name;

    EXPECT_EQ(tqhyjz::g_strMsgLog, automation::Describe(c.error)) << c.name;
    // Nothing is undone and nothing further is opened.
    EXPECT_EQ(g_connTarget && g_connTarget->AdoConnection()->State() == ado::adStateOpen,
              c.target_open)
        << c.name;
    EXPECT_FALSE(g_connSource) << c.name;
  }
}

// A login year one past the database's own makes the previous-year name the
// login database itself; a run would purge the new year and copy from the
// tables it had just emptied.
TEST_F(SessionTest, PreviousYearThatIsTheLoginDatabaseIsRefusedBeforeAnyStatement) {
  // The new year's own start date, as a database holds it once its year
  // has begun: the start check would pass.
  world_->Server().Native(
      kNewDb, "insert into AccInformation values ('HY','dHYPeriodDate','2026-01-01',NULL);");

  EXPECT_FALSE(Open(u"2027"));

  const std::string shown =
      "The login year 2027 is not the year of the database ACCT001_2026: its previous-year "
      "database would be ACCT001_2026 itself. Log in to the database of the year to carry into.";
  std::vector<std::string> events;
  for (const Event& e : timeline_.Events()) events.push_back(e.ToString());
  EXPECT_EQ(events, (std::vector<std::string>{"open ACCT001_2026", "box 0: " + shown}));
  EXPECT_EQ(tqhyjz::g_strMsgLog, Text(shown));
  EXPECT_EQ(g_bHYStarted, automation::kFalse);
  // The error path's state: the new-year connection stays open, no other.
  EXPECT_EQ(g_connTarget->AdoConnection()->State(), ado::adStateOpen);
  EXPECT_FALSE(g_connSource);
}

TEST_F(SessionTest, StartCheckCodes) {
  world_->SetHYStart("'2025-01-01'");
  world_->Server().Native(kPrevDb,
                          "insert into AccInformation values ('PU','dPUStartDate','2024-03-01',"
                          "NULL);");
  ASSERT_TRUE(Open());
  struct Case {
    const char16_t* code;
    bool started;
  };
  const Case cases[] = {
      {u"HY", true},
      {u"PU", true},
      {u"SA", false},  // no row
      // Codes compare exactly; a code outside the table is not checked and
      // the result stays True.
      {u"hy", true},
      {u"ZZ", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tqhyjz::IsSysStarted(c.code), c.started) << Text(c.code);
  }
}

TEST_F(SessionTest, ParameterValuesAreQuotedSafely) {
  world_->SetHYStart("'2025-01-01'");
  ASSERT_TRUE(Open());
  timeline_.Clear();
  automation::Ref<adodb::Connection> conn = g_connSource->AdoConnection();
  Text code = u"H'Y";
  Text name = u"x' or '1'='1";

  const automation::Variant value = tqhyjz::GetAccInfo(conn, code, name);

  EXPECT_EQ(value, automation::Variant(Text()));
  ASSERT_EQ(timeline_.Events().size(), 1u);
  EXPECT_EQ(timeline_.Events()[0].text,
            "Select * FROM AccInformation where cSysID='H''Y' and cName='x'' or ''1''=''1'");
  EXPECT_EQ(code, Text(u"H'Y"));
}

}  // namespace
}  // namespace tqtest
