// Provider-style connection strings: parsing, re-joining, masking.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/error.h"

namespace {

using ado::ConnectionString;
using automation::Text;

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs PairsOf(const ConnectionString& cs) {
  Pairs out;
  for (const auto& [k, v] : cs.Pairs()) out.emplace_back(k.ToUtf8(), v.ToUtf8());
  return out;
}

TEST(ConnectionStringTest, Parses) {
  struct Case {
    const char* text;
    Pairs pairs;
  };
  const Case cases[] = {
      {"Provider=SQLite;Data Source=/srv/a;Initial Catalog=ACCT001_2026",
       {{"Provider", "SQLite"}, {"Data Source", "/srv/a"}, {"Initial Catalog", "ACCT001_2026"}}},
      {"  Provider = SQLite ; ;User ID= sa ;", {{"Provider", "SQLite"}, {"User ID", "sa"}}},
      {"a=\"x;y\";b='it''s';c=\"say \"\"hi\"\"\"",
       {{"a", "x;y"}, {"b", "it's"}, {"c", "say \"hi\""}}},
      {"Initial Catalog=年度]..2025;PWD=", {{"Initial Catalog", "年度]..2025"}, {"PWD", ""}}},
      {"a=1;A=2", {{"a", "2"}}},  // a later value of the same key wins
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PairsOf(ConnectionString::Parse(Text(c.text))), c.pairs) << c.text;
  }
  auto cs = ConnectionString::Parse(Text("Data Source=x"));
  EXPECT_EQ(cs.Get(Text("data source")), Text("x"));
  EXPECT_FALSE(cs.Get(Text("Initial Catalog")).has_value());
}

TEST(ConnectionStringTest, RefusesMalformedText) {
  for (const char* text : {"Provider", "a=1;b", "=x", "a='open", "a='x' y", " = ;"}) {
    try {
      ConnectionString::Parse(Text(text));
      ADD_FAILURE() << "accepted: " << text;
    } catch (const automation::Error& e) {
      EXPECT_EQ(e.Number(), automation::kErrAdoArgs) << text;
      EXPECT_EQ(e.Description().Left(29), Text("malformed connection string: ")) << text;
    }
  }
}

TEST(ConnectionStringTest, RejoinsAndMasksPasswords) {
  auto cs = ConnectionString::Parse(Text("Provider=SQLite;PWD=s3cret;Password=x"));
  cs.Set(Text("Data Source"), Text("a;b"));
  cs.Set(Text("Note"), Text(" lead"));
  EXPECT_EQ(cs.ToText(true),
            Text("Provider=SQLite;PWD=***;Password=***;Data Source=\"a;b\";Note=\" lead\""));
  // Re-joined text parses back to the same pairs.
  EXPECT_EQ(PairsOf(ConnectionString::Parse(cs.ToText(false))), PairsOf(cs));
}

TEST(ConnectionStringTest, MasksSecretsInAnyText) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"open failed: Provider=SQLite;PWD=s3cret;Initial Catalog=a",
       "open failed: Provider=SQLite;PWD=***;Initial Catalog=a"},
      {";pwd = s3cret", ";pwd =***"},
      {"Password='a;b';x=1", "Password=***;x=1"},
      {"line PASSWORD=abc\nnext", "line PASSWORD=***\nnext"},
      {"MyPwd=keep; pwdx=keep", "MyPwd=keep; pwdx=keep"},
      {"no secret here", "no secret here"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ado::MaskSecrets(Text(c.text)), Text(c.masked)) << c.text;
  }
}

}  // namespace
