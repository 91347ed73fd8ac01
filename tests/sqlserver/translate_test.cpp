// Transact-SQL translation on tokens: exact SQLite texts and refusals.

#include "sqlserver/translate.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "automation/error.h"

namespace {

using automation::Text;
using sqlserver::StatementKind;
using sqlserver::Translate;

constexpr char16_t kMain[] = u"ACCT001_2026";

struct Case {
  const char* name;
  const char* tsql;
  const char* sqlite;
  std::vector<std::string> databases;
};

// Translates each case and compares the SQLite text and the databases named.
void ExpectTranslations(std::span<const Case> cases);

TEST(TranslateTest, WritesTheSqliteText) {
  const Case cases[] = {
      {"binary '+' becomes the session's function, left to right",
       "select 'a' + N'b', a - b + c * d, -x + (y + 1) z, f(a + 1) from t",
       "select tq_plus('a', 'b'), tq_plus((a - b), c * d), tq_plus(-x, (tq_plus(y, 1))) z,"
       " f(tq_plus(a, 1)) from main.t",
       {}},
      {"'+' inside case, over, in and a set clause",
       "update t set a = case when b + 1 > 2 then c + 'x' end where d in (e + 1, 2)",
       "update main.t set a = case when tq_plus(b, 1) > 2 then tq_plus(c, 'x') end where d in "
       "(tq_plus(e, 1), 2)",
       {}},
      {"'/' and '%' become the session's functions, products stay",
       "select a * b / c % d + 1, a * b from t",
       "select tq_plus(tq_modulo(tq_divide((a * b), c), d), 1), a * b from main.t",
       {}},
      {"offset and fetch become limit and offset",
       "select a from t order by a offset 10 rows fetch next 5 rows only",
       "select a from main.t order by a limit 5 offset 10",
       {}},
      {"a column named offset in order by",
       "select offset from t order by offset",
       "select `offset` from main.t order by `offset`",
       {}},
      {"offset alone, in a subquery",
       "select * from (select a from t order by a desc offset 1 row) x",
       "select * from (select a from main.t order by a desc limit -1 offset 1) x",
       {}},
      {"subtraction alone and unary signs stay as written",
       "select a - b, -a, +1, a * -b from t",
       "select a - b, -a, +1, a * -b from main.t",
       {}},
      {"top becomes limit, nolock dropped",
       "select top 1 * from HY_MOMain with (nolock) where 1=2",
       "select * from main.HY_MOMain where 1=2 limit 1",
       {}},
      {"cast: the session's conversion, with the type as written",
       "select cast(n.c as nvarchar(max)), cast(n.b as varbinary(max)), cast(n.i as image), "
       "cast(n.d as decimal(18,2)) from t n",
       "select tq_cast(n.c, 'nvarchar(max)'), tq_cast(n.b, 'varbinary(max)'), tq_cast(n.i, 'image'), "
       "tq_cast(n.d, 'decimal(18,2)') "
       "from main.t n",
       {}},
      {"db.dbo.table",
       "delete from n6workflow.dbo.UpdateAccountInfo",
       "delete from `n6workflow`.UpdateAccountInfo",
       {"n6workflow"}},
      {"db..table",
       "Select * from tqsystem..UA_ACCOUNT_SUB where iYear=2026",
       "Select * from `tqsystem`.UA_ACCOUNT_SUB where iYear=2026",
       {"tqsystem"}},
      {"[db]..table in insert-select",
       "insert into HY_MOMain(ID,cCode) select ID,cCode from [ACCT001_2025]..HY_MOMain where 1=1",
       "insert into main.HY_MOMain(ID,cCode) select ID,cCode from `ACCT001_2025`.HY_MOMain "
       "where 1=1",
       {"ACCT001_2025"}},
      {"N'' literal and nolock in a subquery",
       "delete from purbillvouchs where pbvid in (select pbvid from purbillvouch with (nolock) "
       "where cpvbbilltype=N'07')",
       "delete from main.purbillvouchs where pbvid in (select pbvid from main.purbillvouch where "
       "cpvbbilltype='07')",
       {}},
      {"the main database by name, any case",
       "select * from [acct001_2026].dbo.t",
       "select * from main.t",
       {}},
      {"dbo.table", "select * from dbo.t", "select * from main.t", {}},
      {"alias.column stays",
       "select a.x from t a where a.y=1",
       "select a.x from main.t a where a.y=1",
       {}},
      {"hostile database name",
       "select * from [we]]ird..年度]..t",
       "select * from `we]ird..年度`.t",
       {"we]ird..年度"}},
      {"quoted names are doubled",
       "select [a\"b], \"c d\" from t",
       "select `a\"b`, `c d` from main.t",
       {}},
      {"comments and quotes",
       "select a -- note\n from t /* c /* nested */ */ where b='it''s'",
       "select a from main.t where b='it''s'",
       {}},
      {"top in a subquery",
       "select a from t where b in (select top (2) b from u order by b)",
       "select a from main.t where b in (select b from main.u order by b limit 2)",
       {}},
      {"hint without blank after it",
       "select * from t with(nolock)where a=1",
       "select * from main.t where a=1",
       {}},
      {"old-style hint",
       "select * from t (nolock) where a=1",
       "select * from main.t where a=1",
       {}},
      {"binary literal", "select 0x0A1", "select X'00A1'", {}},
      {"isnull", "select isnull(a, 0) from t", "select ifnull(a, 0) from main.t", {}},
      {"insert without into", "insert t values (1)", "insert into main.t values (1)", {}},
      {"delete without from", "delete t where a=1", "delete from main.t where a=1", {}},
      {"final semicolon", "delete from t;", "delete from main.t", {}},
      {"same database twice, one attach",
       "select * from tqsystem..a, TQSYSTEM.dbo.b",
       "select * from `tqsystem`.a, `TQSYSTEM`.b",
       {"tqsystem"}},
      {"every table reference of the own database is qualified",
       "update t set a = (select max(b) from u x join v on x.k = v.k) from t, w where t.k = w.k",
       "update main.t set a = (select max(b) from main.u x join main.v on x.k = v.k) from main.t, "
       "main.w where t.k = w.k",
       {}},
      {"create table with server types",
       "create table T (a int not null, b varchar(20), c timestamp, d nvarchar(max), "
       "e decimal(18, 2) default (0), constraint [PK_T] primary key clustered (a))",
       "create table T (a int not null, b varchar(20) COLLATE NOCASE, c timestamp DEFAULT "
       "(randomblob(8)), d nvarchar COLLATE NOCASE, e decimal(18,2) default (0), constraint "
       "`PK_T` primary key (a))",
       {}},
      {"create table in another database with a collation",
       "create table tqsystem..T ([x y] char(2) collate Chinese_PRC_CS_AS) on [PRIMARY]",
       "create table `tqsystem`.T (`x y` char(2) COLLATE BINARY)",
       {"tqsystem"}},
      {"create index",
       "create nonclustered index ix on tqsystem..T (a, b desc)",
       "create index `tqsystem`.ix on T (a, b desc)",
       {"tqsystem"}},
  };
  ExpectTranslations(cases);
}

// Names that Transact-SQL takes bare but SQLite reads as keywords are
// quoted wherever a name stands; the keywords both dialects share, function
// names and the words of a window stay keywords.
TEST(TranslateTest, QuotesNamesThatSqliteReadsAsKeywords) {
  const Case cases[] = {
      {"select list, condition and order",
       "select limit, using, Isnull, notnull from t where returning = 1 and cast is not null "
       "order by raise desc",
       "select `limit`, `using`, `Isnull`, `notnull` from main.t where `returning` "
       "= 1 and `cast` is not null order by `raise` desc",
       {}},
      {"the component's copy",
       "insert into HY_MOMain(ID,limit,nothing,[$m]) select ID,limit,nothing,[$m] from "
       "[ACCT001_2025]..HY_MOMain where 1=1",
       "insert into main.HY_MOMain(ID,`limit`,`nothing`,`$m`) select "
       "ID,`limit`,`nothing`,`$m` from `ACCT001_2025`.HY_MOMain where 1=1",
       {"ACCT001_2025"}},
      {"tables, aliases and dotted names",
       "select natural.limit, x.glob from autoincrement natural join deferrable x on "
       "natural.temp = x.temp",
       "select `natural`.`limit`, x.`glob` from main.`autoincrement` `natural` join "
       "main.`deferrable` x on `natural`.`temp` = x.`temp`",
       {}},
      {"update and delete",
       "update offset set match = 1, regexp = using where exists (select 1 from [raise])",
       "update main.`offset` set `match` = 1, `regexp` = `using` where exists (select 1 "
       "from main.`raise`)",
       {}},
      {"aliases after as", "select a as limit from t", "select a as `limit` from main.t", {}},
      {"function names stay, their arguments are names",
       "select cast(limit as decimal(18,2)), replace(using, 'a', 'b'), isnull(nothing, 0) from t",
       "select tq_cast(`limit`, 'decimal(18,2)'), replace(`using`, 'a', 'b'), "
       "ifnull(`nothing`, 0) from main.t",
       {}},
      {"the words of a window",
       "select sum(a) over (partition by limit order by using rows between unbounded preceding "
       "and current row) from t",
       "select sum(a) over (partition by `limit` order by `using` rows between unbounded "
       "preceding and current row) from main.t",
       {}},
      {"outside a window they are names",
       "select partition, rows from t",
       "select `partition`, `rows` from main.t",
       {}},
      {"create table",
       "create table t (limit int not null, [cast] nvarchar(20), nothing decimal(18,2) default "
       "(0), constraint deferrable foreign key (limit) references raise (autoincrement) on "
       "delete no action, check (notnull > 0))",
       "create table t (`limit` int not null, `cast` nvarchar(20) COLLATE NOCASE, "
       "`nothing` decimal(18,2) default (0), constraint `deferrable` foreign key "
       "(`limit`) references `raise` (`autoincrement`) on delete no action, check "
       "(`notnull` > 0))",
       {}},
      {"create index",
       "create index using on t (limit, returning desc)",
       "create index `using` on t (`limit`, `returning` desc)",
       {}},
  };
  ExpectTranslations(cases);
}

void ExpectTranslations(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sqlserver::Translation tr;
    try {
      tr = Translate(Text(c.tsql), Text(kMain));
    } catch (const automation::Error& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
      continue;
    }
    EXPECT_EQ(tr.sqlite, c.sqlite) << c.name;
    std::vector<std::string> dbs;
    for (const Text& d : tr.databases) dbs.push_back(d.ToUtf8());
    EXPECT_EQ(dbs, c.databases) << c.name;
  }
}

// SQLite ends a statement text at a NUL: a NUL inside a text literal must
// stay data, and one anywhere else is refused.
template <std::size_t N>
Text WithNul(const char (&bytes)[N]) {
  return Text(std::string_view(bytes, N - 1));
}

TEST(TranslateTest, KeepsNulInsideTextData) {
  EXPECT_EQ(Translate(WithNul("select 'a\0b', N'\0'"), Text(kMain)).sqlite,
            "select ('a'||char(0)||'b'), (''||char(0)||'')");
  EXPECT_THROW(Translate(WithNul("select 1\0; delete from t"), Text(kMain)), automation::Error);
  EXPECT_THROW(Translate(WithNul("select [a\0b] from t"), Text(kMain)), automation::Error);
}

TEST(TranslateTest, KnowsStatementKinds) {
  auto set = Translate(Text("SET CONCAT_NULL_YIELDS_NULL  OFF"), Text(kMain));
  EXPECT_EQ(set.kind, StatementKind::kSetOption);
  EXPECT_TRUE(set.sqlite.empty());
  EXPECT_EQ(Translate(Text("set\tconcat_null_yields_null\non"), Text(kMain)).kind,
            StatementKind::kSetOption);

  auto off = Translate(Text("alter table PURBILLVOUCH disable trigger all"), Text(kMain));
  EXPECT_EQ(off.kind, StatementKind::kDisableTriggers);
  EXPECT_EQ(off.table, Text("PURBILLVOUCH"));
  auto on =
      Translate(Text("ALTER TABLE [ACCT001_2026]..purbillvouchs ENABLE TRIGGER ALL"), Text(kMain));
  EXPECT_EQ(on.kind, StatementKind::kEnableTriggers);
  EXPECT_EQ(on.table, Text("purbillvouchs"));

  auto ins = Translate(Text("insert into tqsystem..S (a,[b c]) values (1,2)"), Text(kMain));
  EXPECT_EQ(ins.kind, StatementKind::kModify);
  EXPECT_TRUE(ins.is_insert);
  EXPECT_TRUE(ins.insert_has_column_list);
  EXPECT_EQ(ins.insert_database, Text("tqsystem"));
  EXPECT_EQ(ins.insert_table, Text("S"));
  EXPECT_EQ(ins.insert_columns, (std::vector<Text>{Text("a"), Text("b c")}));
}

TEST(TranslateTest, RefusesWhatItDoesNotKnow) {
  struct Case {
    const char* tsql;
    const char* construct;
  };
  const Case cases[] = {
      {"select * from t; delete from t", "more than one statement"},
      {"exec sp_who", "exec"},
      {"select @x", "variable @x"},
      {"select * from #tmp", "temporary table #tmp"},
      {"select top 10 percent * from t", "top percent"},
      {"select top 1 with ties * from t order by a", "top with ties"},
      {"select top 1 a from t union select b from u", "top with union"},
      {"select a into x from t", "select into"},
      {"select cast(a as int('x')) from t", "cast as int(x)"},
      {"select 'a' + from t", "'+' before from"},
      {"select a from t offset 1 rows", "offset without order by"},
      {"select top 1 a from t order by a offset 1 rows", "top with offset"},
      {"select a from t order by a offset 1 rows fetch next 2 rows", "fetch without only"},
      {"select a from t order by a offset 1", "offset without rows"},
      {"select a + b & c from t", "'+' next to a bitwise operator without parentheses"},
      {"select a | b - c + d from t", "'+' next to a bitwise operator without parentheses"},
      {"select * from t with (tablock)", "table hint tablock"},
      {"with x as (select 1 a) select a from x", "with"},
      {"select * from s1.db.dbo.t", "four-part name"},
      {"select * from db.sales.t", "schema sales"},
      {"select * from [main]..t", "database name main"},
      {"alter table t add c int", "alter table ... add"},
      {"alter table t disable trigger trg1", "alter table ... trigger trg1"},
      {"alter table tqsystem..t disable trigger all", "alter table of another database"},
      {"set nocount on", "SET nocount"},
      {"select 'unclosed", "unclosed quotation mark"},
      {"select [unclosed", "unclosed bracketed name"},
      {"create table t (id int identity(1,1))", "identity"},
      {"delete top (5) from t", "delete top"},
      {"select ? from t", "character '?'"},
      {"select a from t where (b=1", "unbalanced '('"},
      {"", "empty statement"},
  };
  for (const Case& c : cases) {
    try {
      auto tr = Translate(Text(c.tsql), Text(kMain));
      ADD_FAILURE() << "'" << c.tsql << "' was translated to '" << tr.sqlite << "'";
    } catch (const automation::Error& e) {
      EXPECT_EQ(e.Description(), Text(std::string("unsupported Transact-SQL: ") + c.construct))
          << "'" << c.tsql << "'";
      EXPECT_EQ(e.Number(), automation::kErrDatabase) << c.tsql;
    }
  }
}

}  // namespace
