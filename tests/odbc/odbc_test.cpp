#include <gtest/gtest.h>

#include <string>

#include "ado/ado.h"
#include "ado/provider_interface.h"
#include "automation/error.h"
#include "odbc/odbc_provider.h"
#include "loopback_listener.h"
#include "raised_by.h"

namespace {

using automation::Text;
using tqtest::RaisedBy;

std::string OdbcText(const std::string& ado) {
  return Text(odbc::OdbcConnectionString(ado::ConnectionString::Parse(Text(ado)))).ToUtf8();
}

TEST(OdbcKeysTest, TranslatesTheAdoKeys) {
  struct Case {
    const char* ado;
    const char* odbc;
  } cases[] = {
      {"Provider=SQLOLEDB;Data Source=db1;Initial Catalog=ACCT001_2026;User ID=sa;Driver=FreeTDS",
       "Driver={FreeTDS};Server={db1};TDS_Version=7.4;ClientCharset=UTF-8;"
       "Database={ACCT001_2026};UID={sa};"},
      {"Provider=SQLOLEDB;Data Source=127.0.0.1,1433;Initial Catalog=X;Driver=FreeTDS;PWD=a}b",
       "Driver={FreeTDS};Server={127.0.0.1};Port=1433;TDS_Version=7.4;ClientCharset=UTF-8;"
       "Database={X};PWD={a}b};"},
      {"Provider=SQLOLEDB;Data Source=host\\INST;Driver=FreeTDS;Password='p;w}d'",
       "Driver={FreeTDS};Server={host\\INST};TDS_Version=7.4;ClientCharset=UTF-8;PWD={p;w}d};"},
      // The program's name, which the server logs.
      {"Provider=SQLOLEDB;Data Source=h;Driver=FreeTDS;Application Name=carry forward;PWD=p",
       "Driver={FreeTDS};Server={h};TDS_Version=7.4;ClientCharset=UTF-8;APP={carry forward};"
       "PWD={p};"},
      {"Provider=MSOLEDBSQL;Data Source=h;Driver=Other;PWD=x}y",
       "Driver={Other};Server={h};PWD={x}}y};"},
      {"Provider=MSOLEDBSQL;Data Source= h , 1500 ;Driver=ODBC Driver 18;Integrated Security=false",
       "Driver={ODBC Driver 18};Server={h,1500};"},
  };
  for (const Case& c : cases) EXPECT_EQ(OdbcText(c.ado), c.odbc) << c.ado;
}

TEST(OdbcKeysTest, RefusesWhatCannotWorkHere) {
  struct Case {
    const char* ado;
    const char* says;
  } cases[] = {
      {"Provider=SQLOLEDB;Data Source=h;Integrated Security=SSPI;Driver=FreeTDS",
       "Integrated Security"},
      {"Provider=SQLOLEDB;Initial Catalog=x;Driver=FreeTDS", "Data Source"},
      {"Provider=SQLOLEDB;Data Source=h,port;Driver=FreeTDS", "port must be a number"},
      {"Provider=SQLOLEDB;Data Source=h,70000;Driver=FreeTDS", "between 1 and 65535"},
      {"Provider=SQLOLEDB;Data Source=h;Driver=FreeTDS;Password='a};b'", "cannot take a value"},
  };
  for (const Case& c : cases) {
    const automation::Error e = RaisedBy([&] { OdbcText(c.ado); });
    EXPECT_NE(e.Description().ToUtf8().find(c.says), std::string::npos)
        << c.ado << ": " << e.Description().ToUtf8();
  }
}

TEST(OdbcKeysTest, FindsTheFreeTdsDriverWithoutConfiguration) {
  const std::string driver = Text(odbc::DefaultDriver()).ToUtf8();
  if (driver.empty()) GTEST_SKIP() << "the FreeTDS ODBC driver (tdsodbc) is not installed";
  EXPECT_TRUE(driver == "FreeTDS" || driver.find("libtdsodbc") != std::string::npos) << driver;
}

TEST(OdbcKeysTest, StripsTheDriversPrefixes) {
  EXPECT_EQ(Text(odbc::StripDriverPrefixes(u"[FreeTDS][SQL Server]Invalid object name 'x'."))
                .ToUtf8(),
            "Invalid object name 'x'.");
  EXPECT_EQ(Text(odbc::StripDriverPrefixes(u"no prefix [kept]")).ToUtf8(), "no prefix [kept]");
}

TEST(OdbcProviderTest, AnswersEveryNameOfTheServersProviders) {
  odbc::RegisterProvider();
  for (const char16_t* name : {u"SQLOLEDB", u"msoledbsql", u"MSOLEDBSQL19", u"SqlNcli11"})
    EXPECT_NE(ado::FindProvider(Text(name)), nullptr) << Text(name).ToUtf8();
}

// A server that cannot be reached fails the open with the driver's own
// reason, and the password appears nowhere in what is raised.
TEST(OdbcProviderTest, UnreachableServerFailsWithoutShowingThePassword) {
  if (odbc::DefaultDriver().empty()) GTEST_SKIP() << "the FreeTDS ODBC driver is not installed";
  odbc::RegisterProvider();
  auto conn = automation::MakeRef<ado::Connection>();
  const std::string connect = "Provider=SQLOLEDB;Data Source=127.0.0.1," +
                              std::to_string(tqtest::ClosedLoopbackPort()) +
                              ";Initial Catalog=ACCT001_2026;User ID=sa;Connect Timeout=5";
  const automation::Error e =
      RaisedBy([&] { conn->Open(Text(connect), Text(), Text("S3cret-pw")); });
  const std::string text = e.Description().ToUtf8() + e.Source().ToUtf8();
  EXPECT_NE(text.find("connect"), std::string::npos) << text;
  EXPECT_EQ(text.find("S3cret-pw"), std::string::npos) << text;
  EXPECT_EQ(text.find("[FreeTDS]"), std::string::npos) << text;
}

}  // namespace
