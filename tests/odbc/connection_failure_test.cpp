// What the ODBC provider raises when a connection cannot be had: every
// diagnostic record of the failed call, the most specific first, and a login
// that is never answered as a login timeout. Against the real tqsqlserver on
// a loopback port, through unixODBC and the FreeTDS driver.
#include <gtest/gtest.h>

#include <string>

#include "ado/ado.h"
#include "automation/error.h"
#include "front_end_process.h"
#include "loopback_listener.h"
#include "odbc/odbc_provider.h"
#include "raised_by.h"
#include "scratch_dir.h"

namespace {

using automation::Text;
using tqtest::RaisedBy;

class OdbcConnectionFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    if (odbc::DefaultDriver().empty()) GTEST_SKIP() << "the FreeTDS ODBC driver is not installed";
    odbc::RegisterProvider();
  }
  // The error of opening `source` and `database` as sa with `password`.
  static automation::Error OpenError(const std::string& source, const std::string& database,
                                     const std::string& extra = {},
                                     const std::string& password = tqtest::kFrontEndPassword) {
    auto conn = automation::MakeRef<ado::Connection>();
    const std::string cs = "Provider=SQLOLEDB;Data Source=" + source +
                           ";Initial Catalog=" + database + ";User ID=sa" + extra;
    return RaisedBy([&] { conn->Open(Text(cs), Text(), Text(password)); });
  }
};

TEST_F(OdbcConnectionFailure, EveryRecordReachesTheErrorTheMostSpecificFirst) {
  tqtest::ScratchDir scratch;
  std::filesystem::create_directories(scratch.Path() / "server");
  tqtest::FrontEnd front(scratch.Path() / "server");
  const std::string at = "127.0.0.1," + std::to_string(front.port());
  struct Case {
    const char* name;
    std::string source, database, password;
    std::string text;       // the whole description
    std::string source_of;  // the error's source: the first record's number
  };
  const Case cases[] = {
      {"database that does not exist", at, "nosuch", tqtest::kFrontEndPassword,
       "Cannot open database \"nosuch\" requested by the login. The login failed. Login failed "
       "for user 'sa'. Unable to connect to data source.",
       "SQL Server error 4060"},
      {"wrong password", at, "master", "Not-It",
       "Login failed for user 'sa'. Unable to connect to data source.", "SQL Server error 18456"},
      {"unknown host", "nosuchhost.invalid", "master", tqtest::kFrontEndPassword,
       "Unknown host machine name. Unable to connect to data source.", "SQL Server error 20013"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const automation::Error e = OpenError(c.source, c.database, {}, c.password);
    EXPECT_EQ(e.Description().ToUtf8(), c.text);
    EXPECT_EQ(e.Source().ToUtf8(), c.source_of);
  }
}

TEST_F(OdbcConnectionFailure, ALoginNeverAnsweredIsALoginTimeoutNamingTheServer) {
  tqtest::MuteListener silent;
  const std::string at = "127.0.0.1," + std::to_string(silent.port());
  const automation::Error e = OpenError(at, "master", ";Connect Timeout=1");
  EXPECT_EQ(e.Number(), automation::kErrTimeout);
  EXPECT_EQ(e.Description().ToUtf8(), "Login timeout expired: the server " + at +
                                          " did not answer the login within 1 second "
                                          "(Connect Timeout)");
}

}  // namespace
