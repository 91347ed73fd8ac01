// Cutting a language batch into statements, as clients send them: with or
// without ';', with the separators inside texts, names, parentheses and
// comments left alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/error.h"
#include "batch.h"

namespace {

std::vector<std::string> Split(const std::string& batch) {
  std::vector<std::string> out;
  for (const automation::Text& s : tds::SplitBatch(automation::Text::FromUtf8(batch))) out.push_back(s.ToUtf8());
  return out;
}

TEST(BatchSplit, CutsWhereTheNextStatementBegins) {
  const struct {
    const char* batch;
    std::vector<std::string> statements;
  } cases[] = {
      // What FreeTDS sends after login when it must.
      {"SET TEXTSIZE 4096\nSELECT @@spid spid\nUSE [ACCT001_2026]\n",
       {"SET TEXTSIZE 4096", "SELECT @@spid spid", "USE [ACCT001_2026]"}},
      {"select 1; select 2;;", {"select 1", "select 2"}},
      {"IF @@TRANCOUNT > 0 COMMIT BEGIN TRANSACTION", {"IF @@TRANCOUNT > 0", "COMMIT", "BEGIN TRANSACTION"}},
      // The ELSE of an IF stands alone; that of a CASE stays in its expression.
      {"IF 1=1 SELECT CASE WHEN a = 1 THEN 2 ELSE 3 END ELSE DELETE FROM t",
       {"IF 1=1", "SELECT CASE WHEN a = 1 THEN 2 ELSE 3 END", "ELSE", "DELETE FROM t"}},
      {"insert into t (a) select a from u where a in (select a from v) union all select 3 select 4",
       {"insert into t (a) select a from u where a in (select a from v) union all select 3", "select 4"}},
      {"update t set a = 1 set nocount on", {"update t set a = 1", "set nocount on"}},
      {"insert into t values (1) insert into t values (2)", {"insert into t values (1)", "insert into t values (2)"}},
      {"select 'a; select b' -- ; select c\n, N'中文;' /* ; insert */", {"select 'a; select b' -- ; select c\n, N'中文;'"}},
      {"select [select] from [x;y] where \"insert\" = 1", {"select [select] from [x;y] where \"insert\" = 1"}},
      {"create table t (a int, b as (select 1)) delete from t", {"create table t (a int, b as (select 1))", "delete from t"}},
      {"  \n\t -- only a comment\n", {}},
      {"select 'unclosed; select 2", {"select 'unclosed; select 2"}},
      // Block comments nest; what they hold never splits nor ends them.
      {"select 1 /* a /* ; select 2 */ 'b */ select 3", {"select 1", "select 3"}},
      {"select '/*' -- /*\nselect 4", {"select '/*'", "select 4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.batch), c.statements) << c.batch;
}

// A batch that ends inside a block comment has no statements to run: the
// cut raises, whatever came before the comment.
TEST(BatchSplit, RefusesABatchThatEndsInsideAComment) {
  for (const char* batch : {"select 1 /* open", "select 1 /* a /* b */ c", "select 1; /*/", "/*"}) {
    try {
      const auto statements = Split(batch);
      ADD_FAILURE() << batch << " was cut into " << statements.size() << " statements";
    } catch (const automation::Error& e) {
      EXPECT_EQ(e.Description().ToUtf8(), "Missing end comment mark '*/'.") << batch;
    }
  }
}

}  // namespace
