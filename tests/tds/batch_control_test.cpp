// Control flow in a batch through the real tqsqlserver, sent by FreeTDS's
// tsql and checked against the SQLite file afterwards: an IF runs the
// branch its condition picks and no other, and a statement the server
// cannot run, or a text that ends inside a comment, refuses the whole
// batch, so that what it guards, and what stands around it, never runs on
// its own.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "front_end.h"
#include "temp_server.h"

namespace tqtest {
namespace {

constexpr char kRows[] = "delete from t; insert into t values (1, 10), (2, 20);";

class BatchControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.CreateDatabase(u"ACCT001_2026", std::string("create table t(id int, v int);") + kRows);
    front_ = std::make_unique<FrontEnd>(server_.Dir());
  }

  std::string Tsql(const std::string& batch) { return tqtest::Tsql(front_->port(), batch + "\ngo\nexit\n"); }

  Rows Table() const { return server_.NativeQuery(u"ACCT001_2026", "select id, v from t order by id"); }

  TempServer server_;
  std::unique_ptr<FrontEnd> front_;
};

const Rows kUnchanged = {{"1", "10"}, {"2", "20"}};

TEST_F(BatchControlTest, AnIfRunsOnlyTheBranchItsConditionPicks) {
  const struct {
    const char* batch;
    Rows after;
    const char* shown;  // in tsql's output, when not empty
  } cases[] = {
      {"IF 1 = 0 DELETE FROM t WHERE id = 1", kUnchanged, ""},
      {"IF 1 = 1 DELETE FROM t WHERE id = 1", {{"2", "20"}}, ""},
      {"IF EXISTS(SELECT 1 FROM t WHERE id = 9) UPDATE t SET v = 0", kUnchanged, ""},
      {"IF EXISTS(SELECT 1 FROM t WHERE id = 2) UPDATE t SET v = 0 WHERE id = 2", {{"1", "10"}, {"2", "0"}}, ""},
      {"IF NOT EXISTS(SELECT 1 FROM t WHERE id = 1) INSERT INTO t VALUES (1, 99)", kUnchanged, ""},
      {"IF NOT EXISTS (SELECT 1 FROM t WHERE id = 3) INSERT INTO t VALUES (3, 30)",
       {{"1", "10"}, {"2", "20"}, {"3", "30"}}, ""},
      {"IF (SELECT COUNT(*) FROM t) > 1 UPDATE t SET v = v + 1 WHERE id = 1", {{"1", "11"}, {"2", "20"}}, ""},
      {"IF 1=1 SELECT 'then-branch' ELSE DELETE FROM t", kUnchanged, "then-branch"},
      {"IF 1=0 SELECT 'then-branch' ELSE DELETE FROM t WHERE id = 1", {{"2", "20"}}, ""},
      {"IF 1 = 0 DELETE FROM t WHERE id = 1; DELETE FROM t WHERE id = 2", {{"1", "10"}}, ""},
      {"IF 1 = 1 UPDATE t SET v = CASE WHEN id = 1 THEN 5 ELSE 6 END", {{"1", "5"}, {"2", "6"}}, ""},
      // What clients send around a commit, answered from the front end's count.
      {"IF @@TRANCOUNT > 0 COMMIT\nDELETE FROM t WHERE id = 2", {{"1", "10"}}, ""},
      {"BEGIN TRAN DELETE FROM t WHERE id = 1 IF @@TRANCOUNT > 0 COMMIT", {{"2", "20"}}, ""},
      // A condition the engine cannot evaluate runs neither branch nor the
      // rest of the batch.
      {"IF no_such_column = 1 DELETE FROM t\nDELETE FROM t WHERE id = 2", kUnchanged, "Msg 207"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.batch);
    server_.Native(u"ACCT001_2026", kRows);
    const std::string out = Tsql(c.batch);
    EXPECT_EQ(Table(), c.after) << out;
    if (*c.shown != '\0') {
      EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    }
    if (std::string(c.shown).rfind("Msg", 0) != 0) {
      EXPECT_EQ(out.find("Msg "), std::string::npos) << out;
    }
  }
}

TEST_F(BatchControlTest, AStatementTheServerCannotRunRefusesTheWholeBatch) {
  const struct {
    const char* batch;
    const char* named;  // the construct the error names
  } cases[] = {
      {"WHILE 1=0 DELETE FROM t", "while"},
      {"DELETE FROM t WHERE id = 2\nWHILE 1=0 DELETE FROM t", "while"},
      {"CREATE PROCEDURE p AS DELETE FROM t", "create procedure"},
      {"CREATE PROC p AS UPDATE t SET v = 0", "create proc"},
      {"CREATE TRIGGER tr ON t AFTER INSERT AS DELETE FROM t", "create trigger"},
      {"CREATE FUNCTION f() RETURNS int AS BEGIN DELETE FROM t RETURN 1 END", "create function"},
      {"CREATE VIEW w AS SELECT * FROM t DELETE FROM t", "create view"},
      {"DECLARE @n int SET @n = 0 IF @n = 1 DELETE FROM t", "declare"},
      {"SET NOCOUNT ON IF @n = 1 DELETE FROM t", "IF on @n"},
      {"IF @@ROWCOUNT = 0 DELETE FROM t", "IF on @@rowcount"},
      {"BEGIN DELETE FROM t WHERE id = 1 END", "BEGIN ... END"},
      {"IF 1 = 0 BEGIN DELETE FROM t END", "BEGIN ... END"},
      {"IF 1 = 0 IF 1 = 1 DELETE FROM t", "another IF"},
      {"UPDATE t SET v = 0 ELSE DELETE FROM t", "ELSE without IF"},
      {"UPDATE t SET v = 0 IF 1 = 1", "IF without a statement"},
      {"IF 1 = 1 SELECT 1 ELSE", "ELSE without a statement"},
      {"DELETE FROM t EXEC sp_who", "exec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.batch);
    server_.Native(u"ACCT001_2026", kRows);
    const std::string out = Tsql(c.batch);
    EXPECT_EQ(Table(), kUnchanged) << out;
    EXPECT_NE(out.find("Msg 40517"), std::string::npos) << out;
    EXPECT_NE(out.find(c.named), std::string::npos) << out;
  }
  // The connection and the server go on.
  EXPECT_NE(Tsql("select count(*) from t").find("\n2\n"), std::string::npos);
}

// A batch that ends inside a block comment is refused whole, as SQL Server
// refuses it (error 113, severity 15): nothing of it runs, what comes
// before the comment included, and the connection goes on.
TEST_F(BatchControlTest, ABatchThatEndsInsideACommentIsRefusedWhole) {
  const char* const cases[] = {
      "DELETE FROM t WHERE id = 1 /* never closed",
      "DELETE FROM t WHERE id = 1; /* a /* b */ closed once\nDELETE FROM t",
      "IF 1 = 1 DELETE FROM t /* open",
      "UPDATE t SET v = 0 -- a line comment ends at its line\n/* this one never",
      "/* DELETE FROM t",
  };
  for (const char* batch : cases) {
    SCOPED_TRACE(batch);
    server_.Native(u"ACCT001_2026", kRows);
    const std::string out = Tsql(batch);
    EXPECT_EQ(Table(), kUnchanged) << out;
    EXPECT_NE(out.find("Msg 113 (severity 15, state 1)"), std::string::npos) << out;
    EXPECT_NE(out.find("Missing end comment mark '*/'."), std::string::npos) << out;
  }
  EXPECT_NE(Tsql("select count(*) from t /* closed */").find("\n2\n"), std::string::npos);
}

}  // namespace
}  // namespace tqtest
