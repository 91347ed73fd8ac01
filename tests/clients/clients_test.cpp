// SQL Server drivers that are not the project's, against the real
// tqsqlserver on a loopback port: tedious (node), jTDS (Java), pytds
// (Python) and go-mssqldb (Go), each through its harness here
// (tedious_client.js, JtdsClient.java, pytds_client.py,
// gomssqldb_client.go), which runs a list of steps on one connection.
// More cases are more steps; more drivers are more harnesses and a line in
// kDrivers.

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "front_end_process.h"
#include "process.h"
#include "temp_server.h"

namespace tqtest {
namespace {

using nlohmann::json;

bool Available(const std::string& program) {
  return tqtest::Run({"/bin/sh", "-c", "command -v " + program + " >/dev/null"}).exit_code == 0;
}

constexpr char kJtdsJar[] = "/usr/share/java/jtds.jar";
// Debian's python3-tds is a module of the system's Python.
constexpr char kSystemPython[] = "/usr/bin/python3";
constexpr char kGoDriverSources[] = "/usr/share/gocode/src/github.com/denisenkom/go-mssqldb";

struct Driver {
  const char* name;
  // The code the driver reports a cancelled statement with; null for a
  // harness that cancels nothing.
  const char* cancelled;
  bool dates;  // it speaks TDS 7.3 or later, which has date and datetime2
  bool calls;  // it has output parameters and calls a procedure by name
  // The message of the driver's own refusal of a text that ends inside a
  // block comment, which it then never sends; null when it sends it.
  const char* unclosed_comment;
  // Why the driver cannot run here, or empty.
  std::string (*missing)();
  // The harness's command line for the server at `port`.
  std::vector<std::string> (*command)(std::uint16_t port);
};

const Driver kDrivers[] = {
    {"Tedious", "ECANCEL", true, true, nullptr,
     [] {
       if (!Available("node")) return std::string("node is not installed");
       if (!std::filesystem::exists(std::filesystem::path(TQ_CLIENTS_INSTALL_DIR) / "node_modules/tedious")) {
         return std::string("the fixture clients.setup did not install tedious into ") + TQ_CLIENTS_INSTALL_DIR;
       }
       return std::string();
     },
     [](std::uint16_t port) {
       return std::vector<std::string>{"/usr/bin/env", "NODE_PATH=" TQ_CLIENTS_INSTALL_DIR "/node_modules", "node",
                                       TQ_CLIENTS_SOURCE_DIR "/tedious_client.js", std::to_string(port),
                                       "ACCT001_2026"};
     }},
    {"Jtds", "HY008", false, true, "terminating '*/' not found",
     [] {
       if (!Available("java")) return std::string("java is not installed");
       if (!std::filesystem::exists(kJtdsJar)) return std::string("libjtds-java is not installed");
       return std::string();
     },
     [](std::uint16_t port) {
       return std::vector<std::string>{"/usr/bin/env", "TZ=UTC", "java", "-cp", kJtdsJar,
                                       TQ_CLIENTS_SOURCE_DIR "/JtdsClient.java", std::to_string(port),
                                       "ACCT001_2026"};
     }},
    {"Pytds", nullptr, true, true, nullptr,
     [] {
       if (tqtest::Run({kSystemPython, "-c", "import pytds"}).exit_code != 0) {
         return std::string("python3-tds is not installed");
       }
       return std::string();
     },
     [](std::uint16_t port) {
       return std::vector<std::string>{kSystemPython, TQ_CLIENTS_SOURCE_DIR "/pytds_client.py", std::to_string(port),
                                       "ACCT001_2026"};
     }},
    // Built by the fixture from Debian's Go sources of the driver. Its one
    // time type is datetimeoffset, which the server takes as a datetime2;
    // into a date column that stores the time of day as well (a
    // parameter's value is stored in its own type's form, not converted to
    // the column's), so the dated table is left out.
    {"GoMssqldb", "ECANCEL", false, false, nullptr,
     [] {
       if (!Available("go")) return std::string("go is not installed");
       if (!std::filesystem::exists(kGoDriverSources)) {
         return std::string("golang-github-denisenkom-go-mssqldb-dev is not installed");
       }
       if (!std::filesystem::exists(TQ_CLIENTS_INSTALL_DIR "/gomssqldb_client")) {
         return std::string("the fixture clients.setup did not build gomssqldb_client into ") + TQ_CLIENTS_INSTALL_DIR;
       }
       return std::string();
     },
     [](std::uint16_t port) {
       return std::vector<std::string>{TQ_CLIENTS_INSTALL_DIR "/gomssqldb_client", std::to_string(port),
                                       "ACCT001_2026"};
     }},
};

// One step of a harness: the statement, and when to cancel it ("" never,
// "first-row" when its first row arrives, or milliseconds after it was
// sent); or a call with parameters, `cancel` then naming its kind
// ("query", "prepare", "output", "procedure") and `parameters` holding
// "NAME TYPE VALUE" each (README.md).
struct Step {
  std::string cancel;
  std::string sql;
  std::vector<std::string> parameters = {};
};

void PrintTo(const Driver& d, std::ostream* os) { *os << d.name; }

// A column of every type the server stores (date and datetime2 apart, in
// `dated`: jTDS's TDS 7.1 has no such types), a row of values and a row of
// NULLs.
constexpr char kTypedTables[] =
    "create table typed(id int primary key, i int, si smallint, ti tinyint, bi bigint, b bit, f float, r real,"
    "  d decimal(10,2), m money, sm smallmoney, dt datetime, sdt smalldatetime, c char(5), vc varchar(10),"
    "  nc nchar(5), nvc nvarchar(10), tx text, ntx ntext, bin binary(4), vb varbinary(10), img image);"
    "insert into typed values (1, -42, 7, 255, 9007199254740993, 1, 1.5, 0.25, 3.25, 12.5, 1.25,"
    "  '2025-01-02 03:04:05.123', '2025-01-02 03:04:00', 'ab', 'abc', '行', '行x', 'long text', '長い',"
    "  x'01020304', x'00ff', x'cafe');"
    "insert into typed (id) values (2);"
    "create table dated(id int primary key, dd date, dt2 datetime2(7));"
    "insert into dated values (1, '2025-03-04', '2025-01-02 03:04:05.123'), (2, null, null);";

// The parameters of an insert of row 1's values (`null`: of NULLs) into
// `typed` as row `id`, each in the type a program would bind it with.
std::vector<std::string> TypedRow(int id, bool null) {
  const std::vector<std::pair<const char*, const char*>> values = {
      {"i int", "-42"},          {"si int", "7"},
      {"ti int", "255"},         {"bi bigint", "9007199254740993"},
      {"b bit", "1"},            {"f float", "1.5"},
      {"r float", "0.25"},       {"d decimal", "3.25"},
      {"m money", "12.5"},       {"sm money", "1.25"},
      {"dt datetime", "2025-01-02 03:04:05.123"}, {"sdt datetime", "2025-01-02 03:04:00"},
      {"c varchar", "ab"},       {"vc varchar", "abc"},
      {"nc nvarchar", "行"},     {"nvc nvarchar", "行x"},
      {"tx varchar", "long text"}, {"ntx nvarchar", "長い"},
      {"bin varbinary", "01020304"}, {"vb varbinary", "00ff"},
      {"img varbinary", "cafe"}};
  std::vector<std::string> out{"id int " + std::to_string(id)};
  for (const auto& [declared, value] : values) out.push_back(std::string(declared) + " " + (null ? "\\N" : value));
  return out;
}

// A value as a harness prints it, or as the SQLite file holds it
// (NativeQuery's text: X'..' for a blob), in one form: a number without
// the trailing zeros of its decimals, a blob in lower-case hex, a date and
// time to the millisecond (a date at its midnight).
std::string Canonical(const std::string& v, bool datetime) {
  if (v.size() >= 3 && v.starts_with("X'") && v.back() == '\'') {
    std::string hex = v.substr(2, v.size() - 3);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
  }
  if (datetime && v.size() == 10) return v + " 00:00:00.000";  // a date
  if (datetime && v.size() == 19) return v + ".000";
  const bool number = !v.empty() && v.find_first_not_of("-0123456789.") == std::string::npos &&
                      v.find('.') != std::string::npos;
  if (!number) return v;
  std::string n = v;
  while (n.back() == '0') n.pop_back();
  if (n.back() == '.') n.pop_back();
  return n;
}

std::vector<std::string> CanonicalRow(const json& row, const std::vector<bool>& datetime) {
  std::vector<std::string> out;
  for (std::size_t c = 0; c < row.size(); ++c) {
    out.push_back(row[c].is_null() ? "NULL" : Canonical(row[c].get<std::string>(), datetime[c]));
  }
  return out;
}

std::vector<std::string> CanonicalRow(const std::vector<std::string>& row, const std::vector<bool>& datetime) {
  std::vector<std::string> out;
  for (std::size_t c = 0; c < row.size(); ++c) out.push_back(Canonical(row[c], datetime[c]));
  return out;
}

class ClientsTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    const std::string missing = GetParam().missing();
    // Only a driver's own program missing skips; a harness that should have
    // been installed fails.
    if (!missing.empty() && missing.find("fixture") == std::string::npos) {
      GTEST_SKIP() << GetParam().name << " cannot run: " << missing;
    }
    ASSERT_TRUE(missing.empty()) << missing;
    server_.CreateDatabase(u"ACCT001_2026",
                           "create table big(n int);"
                           "with recursive k(i) as (select 1 union all select i + 1 from k where i < 1000)"
                           "  insert into big select i from k;" + std::string(kTypedTables));
    front_ = std::make_unique<FrontEnd>(server_.Dir());
  }

  // Runs `steps` on one connection of the driver; returns one object per
  // step, then {"closed": ...}.
  std::vector<json> RunSteps(const std::vector<Step>& steps) {
    std::string input;
    for (const Step& s : steps) {
      input += s.cancel + "\t" + s.sql;
      for (const std::string& p : s.parameters) input += "\t" + p;
      input += "\n";
    }
    const ProcResult r = tqtest::Run(GetParam().command(front_->port()),
                                     {.env = {std::string("TQ_PASSWORD=") + kFrontEndPassword}, .input = input});
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    std::vector<json> out;
    std::size_t at = 0;
    while (at < r.out.size()) {
      const std::size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!line.empty()) out.push_back(json::parse(line));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }

  TempServer server_;
  std::unique_ptr<FrontEnd> front_;
};

// A cancel stops the running query, the driver gets its acknowledgement
// and reports the cancel, and keeps the connection: the next queries on it
// answer.
TEST_P(ClientsTest, ACancelledQueryLeavesTheConnectionUsable) {
  if (GetParam().cancelled == nullptr) GTEST_SKIP() << GetParam().name << "'s harness cancels nothing";
  const struct {
    const char* name;
    Step step;
  } cases[] = {
      // Rows stream when the cancel comes (10^9 of them).
      {"while rows stream", {"first-row", "select a.n from big a, big b, big c"}},
      // Nothing has been sent yet (10^12 rows to count).
      {"before the first row", {"300", "select count(*) from big a, big b, big c, big d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<json> out = RunSteps({c.step, {"", "select 41 + 1"}, {"", "select 7"}});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0]["code"], GetParam().cancelled) << out[0].dump();
    EXPECT_TRUE(out[1]["ok"].get<bool>()) << out[1].dump();
    EXPECT_EQ(out[1]["rows"], json::parse(R"([["42"]])")) << out[1].dump();
    EXPECT_EQ(out[2]["rows"], json::parse(R"([["7"]])")) << out[2].dump();
    EXPECT_FALSE(out[3]["closed"].get<bool>()) << out[3].dump();
  }
}

// What each driver's login and plain queries meet: the version it speaks
// (jTDS: TDS 7.1), rows of numbers, texts and Nulls, and an error that
// leaves the connection.
TEST_P(ClientsTest, QueriesAnswerWithTheirRowsAndErrors) {
  const std::vector<json> out = RunSteps({{"", "select n, N'行', null from big where n <= 2 order by n"},
                                          {"", "select * from no_such_table"},
                                          {"", "select count(*) from big"}});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["rows"], json::parse(R"([["1", "行", null], ["2", "行", null]])")) << out[0].dump();
  EXPECT_FALSE(out[1]["ok"].get<bool>()) << out[1].dump();
  EXPECT_NE(out[1]["message"].get<std::string>().find("no_such_table"), std::string::npos) << out[1].dump();
  EXPECT_EQ(out[2]["rows"], json::parse(R"([["1000"]])")) << out[2].dump();
  EXPECT_FALSE(out[3]["closed"].get<bool>()) << out[3].dump();
}

// Comments as the server reads them, in a batch and in a parameterized
// statement: block comments nest, and quotes, brackets and the other kind
// of comment mark inside one are its text, as comment marks inside a text,
// a [name] or a line comment are theirs. A text that ends inside a block
// comment is refused whole with "Missing end comment mark '*/'." (none of
// its statements runs: the count of negative n stays 0), and the
// connection goes on. (jTDS refuses such a text itself.)
TEST_P(ClientsTest, CommentsNestAndOneLeftOpenRefusesTheWholeBatch) {
  const struct {
    const char* kind;  // "" a batch, "query" a parameterized statement
    const char* sql;
    const char* rows;  // the rows as JSON, or null when refused
  } cases[] = {
      {"", "select 1 /* a /* b */ still c */ + 1", R"([["2"]])"},
      {"", "select /* it's -- [not */ 3 /* ] */", R"([["3"]])"},
      {"", "select '/* no comment' + N' -- */'", R"([["/* no comment -- */"]])"},
      {"", "select n as [x/*y] from big where n = 4 -- /* not opened", R"([["4"]])"},
      {"", "select 5 -- line */", R"([["5"]])"},
      {"", "select 6 /* never closed", nullptr},
      {"", "select 7 /* a /* b */ closed once", nullptr},
      {"", "insert into big values (-1) select 8 /* a */ select 9 /* b select 10", nullptr},
      {"query", "select n from big where n = @n /* a /* b */ */", R"([["11"]])"},
      {"query", "insert into big values (-@n) select @n /* open", nullptr},
  };
  std::vector<Step> steps;
  for (const auto& c : cases) {
    if (*c.kind == '\0') {
      steps.push_back({"", c.sql});
    } else {
      steps.push_back({c.kind, c.sql, {"n int 11"}});
    }
  }
  steps.push_back({"", "select count(*) from big where n < 0"});
  const std::vector<json> out = RunSteps(steps);
  ASSERT_EQ(out.size(), std::size(cases) + 2);
  const char* refusal = GetParam().unclosed_comment != nullptr ? GetParam().unclosed_comment
                                                                : "Missing end comment mark '*/'.";
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].sql);
    if (cases[k].rows != nullptr) {
      EXPECT_TRUE(out[k]["ok"].get<bool>()) << out[k].dump();
      EXPECT_EQ(out[k]["rows"], json::parse(cases[k].rows)) << out[k].dump();
    } else {
      EXPECT_FALSE(out[k]["ok"].get<bool>()) << out[k].dump();
      EXPECT_NE(out[k]["message"].dump().find(refusal), std::string::npos) << out[k].dump();
    }
  }
  EXPECT_EQ(out[std::size(cases)]["rows"], json::parse(R"([["0"]])")) << out[std::size(cases)].dump();
  EXPECT_FALSE(out.back()["closed"].get<bool>()) << out.back().dump();
}

// The driver's parameterized statements (sp_executesql; jTDS's sp_prepare
// and sp_execute) read every column type as the SQLite file holds it, a
// row of NULLs as NULLs, and write the same values through parameters of
// the types a program binds, which the file then holds exactly as the
// literals of the fixture: the same storage class and value, column by
// column.
TEST_P(ClientsTest, ParameterizedStatementsReadAndWriteEveryTypeAsTheFileHoldsIt) {
  struct Table {
    const char* name;
    const char* columns;
    std::vector<bool> datetime;  // by column: a date and time value
    std::vector<std::string> (*row)(int id, bool null);
  };
  std::vector<Table> tables = {
      {"typed",
       "id, i, si, ti, bi, b, f, r, d, m, sm, dt, sdt, c, vc, nc, nvc, tx, ntx, bin, vb, img",
       {false, false, false, false, false, false, false, false, false, false, false, true, true, false, false,
        false, false, false, false, false, false, false},
       TypedRow}};
  if (GetParam().dates) {
    tables.push_back({"dated", "id, dd, dt2", {false, true, true}, [](int id, bool null) {
                        return std::vector<std::string>{"id int " + std::to_string(id),
                                                        std::string("dd date ") + (null ? "\\N" : "2025-03-04"),
                                                        std::string("dt2 datetime2 ") +
                                                            (null ? "\\N" : "2025-01-02 03:04:05.123")};
                      }});
  }
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    std::string insert = std::string("insert into ") + t.name + " (" + t.columns + ") values (";
    std::string columns = t.columns;
    for (std::size_t at = 0, k = 0; at != std::string::npos; ++k) {
      const std::size_t comma = columns.find(", ", at);
      insert += (k ? ", @" : "@") + columns.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? comma : comma + 2;
    }
    insert += ")";
    const std::string select = std::string("select ") + t.columns + " from " + t.name + " where id = @id";
    const std::vector<json> out = RunSteps({{"query", select, {"id int 1"}},
                                            {"query", select, {"id int 2"}},
                                            {"query", insert, t.row(3, false)},
                                            {"query", insert, t.row(4, true)}});
    ASSERT_EQ(out.size(), 5u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(out[k]["ok"].get<bool>()) << out[k].dump();
    const Rows file = server_.NativeQuery(u"ACCT001_2026", std::string("select ") + t.columns + " from " + t.name +
                                                               " order by id");
    ASSERT_EQ(file.size(), 4u);
    for (std::size_t k = 0; k < 2; ++k) {
      ASSERT_EQ(out[k]["rows"].size(), 1u) << out[k].dump();
      EXPECT_EQ(CanonicalRow(out[k]["rows"][0], t.datetime), CanonicalRow(file[k], t.datetime)) << out[k].dump();
    }
    // Written through parameters: as the fixture's literals, storage class included.
    const std::string stored = std::string("select ") + [&] {
      std::string typed;
      for (std::size_t at = columns.find(", ") + 2; at != std::string::npos;) {
        const std::size_t comma = columns.find(", ", at);
        const std::string c = columns.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        typed += (typed.empty() ? "" : ", ") + ("typeof(" + c + ") || ':' || quote(" + c + ")");
        at = comma == std::string::npos ? comma : comma + 2;
      }
      return typed;
    }() + " from " + t.name + " order by id";
    const Rows held = server_.NativeQuery(u"ACCT001_2026", stored);
    EXPECT_EQ(held[2], held[0]);
    EXPECT_EQ(held[3], held[1]);
  }
}

// An output parameter comes back with what the statement assigned it
// (SELECT @v = ... FROM, SET @v = ...), a prepared statement answers for
// each run with its own values, and a refused form, an unknown procedure
// and an undeclared variable (in a statement and as an argument of EXEC)
// fail with SQL Server's message while the connection goes on.
TEST_P(ClientsTest, OutputParametersPreparedStatementsAndRefusals) {
  const std::vector<json> out = RunSteps({
      {"output", "select @o = count(*) from big where n <= @max", {"max int 10", "o int! \\N"}},
      {"output", "set @o = len(@s) + 1", {"s nvarchar ab  ", "o int! \\N"}},
      {"prepare", "select n * @k from big where n = @n", {"k int 2", "n int 3", "--", "k int 10", "n int 5"}},
      {"query", "declare @x int; select @x", {"i int 1"}},
      {"procedure", "sp_no_such", {"a int 1"}},
      {"query", "select @nope + @i", {"i int 1"}},
      {"", "select count(*) from big where n < 3"},
      {"query", "exec sp_tables @table_name = @nope", {"i int 1"}},
  });
  ASSERT_EQ(out.size(), 9u);
  // A driver without output parameters has nothing to show of the first
  // two; its call of a procedure is an EXEC through sp_executesql.
  if (GetParam().calls) {
    EXPECT_EQ(out[0]["out"], "10") << out[0].dump();
    EXPECT_EQ(out[1]["out"], "3") << out[1].dump();
  }
  EXPECT_EQ(out[2]["rows"], json::parse(R"([["6"], ["50"]])")) << out[2].dump();
  const struct {
    std::size_t step;
    const char* message;
  } refused[] = {{3, "unsupported Transact-SQL: declare statement"},
                 {4, GetParam().calls ? "Could not find stored procedure 'sp_no_such'."
                                      : "unsupported Transact-SQL: exec statement"},
                 {5, "variable @nope"},
                 {7, "Must declare the scalar variable \"@nope\"."}};
  for (const auto& r : refused) {
    EXPECT_FALSE(out[r.step]["ok"].get<bool>()) << out[r.step].dump();
    EXPECT_NE(out[r.step]["message"].get<std::string>().find(r.message), std::string::npos) << out[r.step].dump();
  }
  EXPECT_EQ(out[6]["rows"], json::parse(R"([["2"]])")) << out[6].dump();
  EXPECT_FALSE(out[8]["closed"].get<bool>()) << out[8].dump();
}

// The built-in functions take parameters as they take columns, with SQL
// Server's semantics: LEN without trailing blanks, DATALENGTH with them,
// '+' of texts concatenating, ISNULL and COALESCE of a NULL parameter.
TEST_P(ClientsTest, BuiltInFunctionsTakeParameters) {
  const std::vector<json> out = RunSteps({{"query",
                                           "select len(@s), datalength(@s), upper(@s) + lower(N'DEF'), isnull(@z, 3), "
                                           "charindex(N'b', @s), left(@s, 1), coalesce(@z, @i), @s + N'|'",
                                           {"s nvarchar ab  ", "z int \\N", "i int 7"}}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["rows"], json::parse(R"([["2", "8", "AB  def", "3", "2", "a", "7", "ab  |"]])")) << out[0].dump();
}

// sp_tables and sp_columns, as the driver calls a procedure (a driver
// that calls none by name: EXEC with its parameters through
// sp_executesql) and as EXEC in a batch, list the tables and columns the
// file holds, with SQL Server's
// result columns.
TEST_P(ClientsTest, CatalogueProceduresListTablesAndColumns) {
  const std::vector<json> out = RunSteps({{"procedure", "sp_tables", {"table_name nvarchar typ%"}},
                                          {"procedure", "sp_columns", {"table_name nvarchar dated"}},
                                          {"", "exec sp_columns @table_name = N'big', @column_name = 'n'"},
                                          {"procedure", "sp_columns",
                                           {"table_name nvarchar big", "table_owner nvarchar \\N",
                                            "table_qualifier nvarchar master"}}});
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0]["rows"], json::parse(R"([["ACCT001_2026", "dbo", "typed", "TABLE", null]])")) << out[0].dump();
  // TABLE_NAME, COLUMN_NAME, DATA_TYPE, TYPE_NAME, PRECISION, LENGTH,
  // NULLABLE, ORDINAL_POSITION, IS_NULLABLE.
  auto described = [](const json& rows) {
    json picked = json::array();
    for (const json& r : rows) picked.push_back({r[2], r[3], r[4], r[5], r[6], r[7], r[10], r[16], r[17]});
    return picked;
  };
  EXPECT_EQ(described(out[1]["rows"]), json::parse(R"([
      ["dated", "id", "4", "int", "10", "4", "0", "1", "NO"],
      ["dated", "dd", "9", "date", "10", "6", "1", "2", "YES"],
      ["dated", "dt2", "11", "datetime2", "27", "16", "1", "3", "YES"]])"))
      << out[1].dump();
  EXPECT_EQ(described(out[2]["rows"]), json::parse(R"([["big", "n", "4", "int", "10", "4", "1", "1", "YES"]])"))
      << out[2].dump();
  EXPECT_FALSE(out[3]["ok"].get<bool>()) << out[3].dump();
  EXPECT_NE(out[3]["message"].get<std::string>().find("must be the name of the current database"), std::string::npos)
      << out[3].dump();
}

// The catalogue views read as a tool reads them on connecting, through the
// driver's parameters too: the file's tables and columns (names, order and
// nullability from the file's own schema) with SQL Server's type ids,
// lengths, precisions and scales, the schema and database, and the
// functions of the session.
TEST_P(ClientsTest, CatalogueViewsDescribeTheFilesTablesAndColumns) {
  const std::vector<json> out = RunSteps(
      {{"", "select name from sys.tables order by name"},
       {"query",
        "select c.name, c.column_id, ty.name, c.system_type_id, c.max_length, c.precision, c.scale, c.is_nullable "
        "from sys.columns c join sys.tables t on t.object_id = c.object_id "
        "join sys.types ty on ty.user_type_id = c.user_type_id where t.name = @t order by c.column_id",
        {"t nvarchar typed"}},
       {"", "select TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION, IS_NULLABLE, DATA_TYPE, "
            "CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION, NUMERIC_SCALE "
            "from INFORMATION_SCHEMA.COLUMNS order by TABLE_NAME, ORDINAL_POSITION"},
       {"", "select s.name, s.schema_id, schema_name(t.schema_id) from sys.tables t "
            "join sys.schemas s on s.schema_id = t.schema_id where t.name = 'big'"},
       {"", "select name, database_id from sys.databases"},
       {"", "select db_name(), schema_name(), serverproperty('ProductVersion')"},
       {"query", "select db_name(), schema_name(@id), serverproperty(@p)", {"id int 4", "p nvarchar ProductVersion"}}});
  ASSERT_EQ(out.size(), 8u);
  for (std::size_t k = 0; k < 7; ++k) ASSERT_TRUE(out[k]["ok"].get<bool>()) << k << ": " << out[k].dump();
  auto flat = [](const json& rows) {
    std::vector<std::string> v;
    for (const json& r : rows) {
      std::string line;
      for (const json& c : r) {
        line += (line.empty() ? "" : "|") + (c.is_null() ? std::string("NULL") : c.get<std::string>());
      }
      v.push_back(line);
    }
    return v;
  };
  std::vector<std::string> tables;
  for (const auto& r : server_.NativeQuery(u"ACCT001_2026", "select name from sqlite_schema where type = 'table' "
                                                            "order by name")) {
    tables.push_back(r[0]);
  }
  EXPECT_EQ(flat(out[0]["rows"]), tables);
  // Name, order and nullability from the file; by its declared type, the
  // type's SQL Server name, id, bytes, precision and scale (sys.columns),
  // and its length in characters, precision and scale as
  // INFORMATION_SCHEMA.COLUMNS gives them.
  const std::map<std::string, std::pair<std::string, std::string>> kTypes = {
      {"int", {"int|56|4|10|0", "NULL|10|0"}},
      {"smallint", {"smallint|52|2|5|0", "NULL|5|0"}},
      {"tinyint", {"tinyint|48|1|3|0", "NULL|3|0"}},
      {"bigint", {"bigint|127|8|19|0", "NULL|19|0"}},
      {"bit", {"bit|104|1|1|0", "NULL|NULL|NULL"}},
      {"float", {"float|62|8|53|0", "NULL|53|NULL"}},
      {"real", {"real|59|4|24|0", "NULL|24|NULL"}},
      {"decimal(10,2)", {"decimal|106|9|10|2", "NULL|10|2"}},
      {"money", {"money|60|8|19|4", "NULL|19|4"}},
      {"smallmoney", {"smallmoney|122|4|10|4", "NULL|10|4"}},
      {"datetime", {"datetime|61|8|23|3", "NULL|NULL|NULL"}},
      {"smalldatetime", {"smalldatetime|58|4|16|0", "NULL|NULL|NULL"}},
      {"char(5)", {"char|175|5|0|0", "5|NULL|NULL"}},
      {"varchar(10)", {"varchar|167|10|0|0", "10|NULL|NULL"}},
      {"nchar(5)", {"nchar|239|10|0|0", "5|NULL|NULL"}},
      {"nvarchar(10)", {"nvarchar|231|20|0|0", "10|NULL|NULL"}},
      {"text", {"text|35|16|0|0", "2147483647|NULL|NULL"}},
      {"ntext", {"ntext|99|16|0|0", "1073741823|NULL|NULL"}},
      {"binary(4)", {"binary|173|4|0|0", "4|NULL|NULL"}},
      {"varbinary(10)", {"varbinary|165|10|0|0", "10|NULL|NULL"}},
      {"image", {"image|34|16|0|0", "2147483647|NULL|NULL"}},
      {"date", {"date|40|3|10|0", "NULL|NULL|NULL"}},
      {"datetime2(7)", {"datetime2|42|8|27|7", "NULL|NULL|NULL"}}};
  std::vector<std::string> columns, information;
  for (const char* table : {"big", "dated", "typed"}) {
    const std::string schema = std::string("select name, cid + 1, lower(type), \"notnull\" or pk ") +
                               "from pragma_table_info('" + table + "') order by cid";
    for (const auto& r : server_.NativeQuery(u"ACCT001_2026", schema)) {
      ASSERT_TRUE(kTypes.contains(r[2])) << r[2];
      const auto& [type, sizes] = kTypes.at(r[2]);
      if (std::string(table) == "typed") {
        columns.push_back(r[0] + "|" + r[1] + "|" + type + "|" + (r[3] == "1" ? "0" : "1"));
      }
      information.push_back(std::string("ACCT001_2026|dbo|") + table + "|" + r[0] + "|" + r[1] + "|" +
                            (r[3] == "1" ? "NO" : "YES") + "|" + type.substr(0, type.find('|')) + "|" + sizes);
    }
  }
  EXPECT_EQ(flat(out[1]["rows"]), columns) << out[1].dump();
  EXPECT_EQ(flat(out[2]["rows"]), information) << out[2].dump();
  EXPECT_EQ(flat(out[3]["rows"]), std::vector<std::string>{"dbo|1|dbo"}) << out[3].dump();
  EXPECT_EQ(flat(out[4]["rows"]), std::vector<std::string>{"ACCT001_2026|5"}) << out[4].dump();
  EXPECT_EQ(flat(out[5]["rows"]), std::vector<std::string>{"ACCT001_2026|dbo|11.0.0.0"}) << out[5].dump();
  EXPECT_EQ(flat(out[6]["rows"]), std::vector<std::string>{"ACCT001_2026|sys|11.0.0.0"}) << out[6].dump();
}

INSTANTIATE_TEST_SUITE_P(Drivers, ClientsTest, ::testing::ValuesIn(kDrivers),
                         [](const ::testing::TestParamInfo<Driver>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tqtest
