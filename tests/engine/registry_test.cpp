// The subsystem registry update on the real tqsystem..UA_ACCOUNT_SUB.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "entry/JZHY.h"

namespace tqtest {
namespace {

using automation::Text;
using automation::Variant;
using tqhyjz::g_connTarget;
using tqhyjz::g_objLogin;
using tqhyjz::UpdateAccountSub;

// Sets up only what the registry update touches: two empty year databases and the system database
// with its table. Unlike the purge tests it opens no connection, because each test calls Connect
// itself, some with their own account and year. The tests then compare the recorded statements
// with the rows that are really in the table.
class RegistryTest : public EngineTest {
 protected:
  void SetUp() override {
    server_.CreateDatabase(kNewDb);
    server_.CreateDatabase(kPrevDb);
    server_.CreateDatabase(u"tqsystem");
    Tsql(u"tqsystem",
         "create table UA_ACCOUNT_SUB (cAcc_Id nvarchar(10), iYear int, cSub_Id nvarchar(2), "
         "bIsDelete bit, bClosing bit, iModiPeri int, dSubSysUsed datetime)");
    // The row to be closed is account 001, year 2025, HY. Each of the next three rows differs from
    // it in just one key column: the subsystem, the account or the year. An update that lost one
    // of its three conditions would therefore change a row it should not. The last row has a quote
    // in its account.
    server_.Native(u"tqsystem",
                   "insert into UA_ACCOUNT_SUB values ('001', 2025, 'HY', 0, 0, 0, '2025-01-01');"
                   "insert into UA_ACCOUNT_SUB values ('001', 2025, 'GL', 0, 0, 0, '2025-01-01');"
                   "insert into UA_ACCOUNT_SUB values ('002', 2025, 'HY', 0, 0, 0, '2025-01-01');"
                   "insert into UA_ACCOUNT_SUB values ('001', 2024, 'HY', 0, 0, 0, '2024-01-01');"
                   "insert into UA_ACCOUNT_SUB values ('O''Neil', 2025, 'HY', 0, 0, 0, NULL);");
  }

  // Reads the whole table sorted by account, year and subsystem, so that a test can compare all
  // rows at once and also notice changes to rows that were not meant to be touched.
  Rows Registry() const {
    return server_.NativeQuery(u"tqsystem",
                               "select cAcc_Id, iYear, cSub_Id, bIsDelete, bClosing, iModiPeri, "
                               "dSubSysUsed from UA_ACCOUNT_SUB order by 1, 2, 3");
  }
};

TEST_F(RegistryTest, FirstCallInsertsTheNewYearRowThenClosesOnlyThePreviousYear) {
  Connect();
  // The login's year is 2026. The lookup for that year finds nothing, so the row is inserted, open
  // and with a null date; the update then closes 2026 - 1 = 2025.
  EXPECT_TRUE(UpdateAccountSub(Text("HY"), g_objLogin));
  EXPECT_EQ(spy_->Statements(),
            (std::vector<std::string>{
                "Select * from tqsystem..UA_ACCOUNT_SUB where cSub_ID='HY' and cAcc_ID='001' and "
                "iYear=2026",
                "INSERT INTO tqsystem..UA_ACCOUNT_SUB "
                "(cAcc_Id,iYear,cSub_Id,bIsDelete,bClosing,iModiPeri,dSubSysUsed)  VALUES "
                "('001',2026,'HY',0,0,0,Null)",
                "UPDATE tqsystem..UA_ACCOUNT_SUB SET bClosing = 1 Where iYear = 2025 And cAcc_ID "
                "= '001' And cSub_Id = 'HY'"}));
  // Besides the new row, only the bClosing value of 001, 2025, HY has changed from 0 to 1.
  EXPECT_EQ(Registry(), (Rows{
                            {"001", "2024", "HY", "0", "0", "0", "2024-01-01"},
                            {"001", "2025", "GL", "0", "0", "0", "2025-01-01"},
                            {"001", "2025", "HY", "0", "1", "0", "2025-01-01"},
                            {"001", "2026", "HY", "0", "0", "0", "NULL"},
                            {"002", "2025", "HY", "0", "0", "0", "2025-01-01"},
                            {"O'Neil", "2025", "HY", "0", "0", "0", "NULL"},
                        }));

  // A second call finds the row: it only repeats the update.
  spy_->Clear();
  // The lookup now finds the row of 2026, so the insert is skipped and two statements remain. The
  // update sets the same value again, which makes a repeated call harmless to the table.
  EXPECT_TRUE(UpdateAccountSub(Text("HY"), g_objLogin));
  const auto statements = spy_->Statements();
  ASSERT_EQ(statements.size(), 2u);
  // rfind with position 0 can only match at the very start, so this is a test for the prefix.
  EXPECT_EQ(statements[1].rfind("UPDATE ", 0), 0u) << statements[1];
  EXPECT_EQ(
      server_.NativeQuery(u"tqsystem", "select count(*) from UA_ACCOUNT_SUB where iYear = 2026"),
      (Rows{{"1"}}));
}

TEST_F(RegistryTest, QuotesInTextValuesAreDoubled) {
  Connect(kPrevDb, "O'Neil", "2026");
  // The account goes into three statements as a quoted literal, and each has to double the quote
  // by itself. The result rows then show that the doubled form still matches the stored O'Neil:
  // 2025 is closed and 2026 was added.
  EXPECT_TRUE(UpdateAccountSub(Text("HY"), g_objLogin));
  EXPECT_EQ(spy_->Statements(),
            (std::vector<std::string>{
                "Select * from tqsystem..UA_ACCOUNT_SUB where cSub_ID='HY' and cAcc_ID='O''Neil' "
                "and iYear=2026",
                "INSERT INTO tqsystem..UA_ACCOUNT_SUB "
                "(cAcc_Id,iYear,cSub_Id,bIsDelete,bClosing,iModiPeri,dSubSysUsed)  VALUES "
                "('O''Neil',2026,'HY',0,0,0,Null)",
                "UPDATE tqsystem..UA_ACCOUNT_SUB SET bClosing = 1 Where iYear = 2025 And cAcc_ID "
                "= 'O''Neil' And cSub_Id = 'HY'"}));
  EXPECT_EQ(server_.NativeQuery(u"tqsystem",
                                "select iYear, bClosing from UA_ACCOUNT_SUB where cAcc_Id = "
                                "'O''Neil' order by 1"),
            (Rows{{"2025", "1"}, {"2026", "0"}}));
}

TEST_F(RegistryTest, YearWithBlanksAroundIsWrittenAsItsNumber) {
  // The session setup reads " 2026 " as 2026 and carries the tables; the
  // registry must record that same year rather than give up silently.
  bool first = true;
  // The blanks stand on both sides, after and before the number, and include a line feed and a
  // tab. The table is kept between the rounds, so the later years must lead to the row that the
  // first one inserted.
  for (const char* year : {" 2026 ", "2026\n", "\t2026"}) {
    Disconnect();
    Connect(kPrevDb, "001", year);
    spy_->Clear();
    EXPECT_TRUE(UpdateAccountSub(Text("HY"), g_objLogin)) << '"' << year << '"';
    const auto statements = spy_->Statements();
    // The first call adds the new year's row; the later ones find it.
    ASSERT_EQ(statements.size(), first ? 3u : 2u) << '"' << year << '"';
    first = false;
    EXPECT_EQ(statements.front(),
              "Select * from tqsystem..UA_ACCOUNT_SUB where cSub_ID='HY' and cAcc_ID='001' and "
              "iYear=2026")
        << '"' << year << '"';
    EXPECT_EQ(statements.back(),
              "UPDATE tqsystem..UA_ACCOUNT_SUB SET bClosing = 1 Where iYear = 2025 And cAcc_ID "
              "= '001' And cSub_Id = 'HY'")
        << '"' << year << '"';
  }
  // A single row for 2026 after three calls shows that the three spellings were taken as one year.
  EXPECT_EQ(server_.NativeQuery(u"tqsystem",
                                "select iYear, bClosing from UA_ACCOUNT_SUB where cAcc_Id = '001' "
                                "and cSub_Id = 'HY' order by 1"),
            (Rows{{"2024", "0"}, {"2025", "1"}, {"2026", "0"}}));
}

TEST_F(RegistryTest, YearThatIsNotAWholeNumberSendsNothing) {
  struct Case {
    const char* row;
    const char* year;
  } cases[] = {
      {"injection", "2026 or 1=1"}, {"letters", "abc"},    {"empty", ""},
      {"decimal", "2026.5"},        {"negative", "-2026"}, {"blank inside", "20 26"},
  };
  // The year is written into the statements as a bare number, without quotes, so a text that is
  // not purely one must be refused before the first statement is built. This covers a sign, a
  // decimal point and a blank between digits as well as letters and an empty text.
  for (const Case& c : cases) {
    Disconnect();
    Connect(kPrevDb, "001", c.year);
    spy_->Clear();
    EXPECT_FALSE(UpdateAccountSub(Text("HY"), g_objLogin)) << c.row;
    // The message calls front(), which would be undefined on an empty list; it is evaluated only
    // when the check fails, and then there is at least one statement.
    EXPECT_TRUE(spy_->Statements().empty()) << c.row << ": " << spy_->Statements().front();
  }
  observing_.reset();
  // All rows start with bClosing 0, so a count of zero means that no round closed a year.
  EXPECT_EQ(
      server_.NativeQuery(u"tqsystem", "select count(*) from UA_ACCOUNT_SUB where bClosing <> 0"),
      (Rows{{"0"}}));
}

TEST_F(RegistryTest, NoLoginOrNoConnectionGivesFalse) {
  Connect();
  tqhyjz::Ref<tqhyjz::host::LoginSession> none;
  EXPECT_FALSE(UpdateAccountSub(Text("HY"), none));
  // Holds a second reference while the global one is emptied, so the connection outlives the check
  // and can be put back. The global is shared with the fixture, which should find it as it was.
  auto kept = g_connTarget;
  g_connTarget.Reset();
  EXPECT_FALSE(UpdateAccountSub(Text("HY"), g_objLogin));
  g_connTarget = kept;
  EXPECT_TRUE(spy_->Statements().empty());
}

TEST_F(RegistryTest, FailingUpdateAfterAnInsertGivesFalseAndKeepsTheInsert) {
  // The trigger fires on updates only, so the lookup and the insert pass and just the closing
  // fails. In SQLite, raise(abort) undoes the failing statement alone and leaves the transaction
  // open with its earlier changes.
  server_.Native(u"tqsystem",
                 "create trigger refuse_closing before update on UA_ACCOUNT_SUB begin "
                 "select raise(abort, 'closing refused'); end;");
  Connect();
  g_connTarget->BeginTrans();
  EXPECT_FALSE(UpdateAccountSub(Text("HY"), g_objLogin));
  const auto& events = spy_->Events();
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.back().error.has_value()) << "the update did not fail";
  // The commit after the failed call shows that UpdateAccountSub neither rolls back nor removes
  // its insert: whether the new row stays is up to the caller that owns the transaction.
  g_connTarget->CommitTrans(Variant::Missing());
  EXPECT_EQ(server_.NativeQuery(u"tqsystem",
                                "select count(*) from UA_ACCOUNT_SUB where iYear = 2026 and "
                                "cAcc_Id = '001' and cSub_Id = 'HY'"),
            (Rows{{"1"}}));
}

}  // namespace
}  // namespace tqtest
