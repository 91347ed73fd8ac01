// The embedded server when the engine refuses a call that normally never
// fails: a bind, a detach. This program wraps two of the engine's entry
// points (the server library reaches them through the program's own
// definitions, which forward to the real engine) and, when armed, makes
// the engine itself refuse: the detach names a database that is not there,
// the bind names a parameter that is not there. So the error is the
// engine's own, message and all.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "automation/error.h"
#include "temp_server.h"

namespace {

std::atomic<bool> g_refuse_detach{false};
std::atomic<int> g_refuse_binds{0};  // the next N binds are refused

}  // namespace

extern "C" int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt,
                                  const char** tail) {
  using Prepare = int (*)(sqlite3*, const char*, int, sqlite3_stmt**, const char**);
  static const auto real = reinterpret_cast<Prepare>(dlsym(RTLD_NEXT, "sqlite3_prepare_v2"));
  const std::string_view text(sql, bytes < 0 ? std::strlen(sql) : static_cast<std::size_t>(bytes));
  if (g_refuse_detach && text == "DETACH DATABASE ?1") {
    return real(db, "DETACH DATABASE ?1 || '_gone'", -1, stmt, tail);
  }
  return real(db, sql, bytes, stmt, tail);
}

extern "C" int sqlite3_bind_text(sqlite3_stmt* stmt, int index, const char* value, int bytes,
                                 void (*destructor)(void*)) {
  using BindText = int (*)(sqlite3_stmt*, int, const char*, int, void (*)(void*));
  static const auto real = reinterpret_cast<BindText>(dlsym(RTLD_NEXT, "sqlite3_bind_text"));
  if (g_refuse_binds > 0) {
    --g_refuse_binds;
    index = 0;  // no statement has a parameter 0
  }
  return real(stmt, index, value, bytes, destructor);
}

namespace {

using automation::Text;

constexpr char16_t kNew[] = u"ACCT001_2026";
constexpr char16_t kOld[] = u"ACCT001_2025";

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const automation::Error& e) {
    return e.Description().ToUtf8();
  }
  return {};
}

class RefusedCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char16_t* db : {kNew, kOld}) server_.CreateDatabase(db, "create table t (a int);");
  }
  void TearDown() override {
    g_refuse_detach = false;
    g_refuse_binds = 0;
  }
  tqtest::TempServer server_;
};

// Beginning detaches every other database so that it locks only the
// connection's own. When the engine keeps one attached, the begin fails
// with the engine's message instead of locking that database too.
TEST_F(RefusedCallTest, RefusedDetachFailsTheBegin) {
  auto s = server_.Open(kNew);
  s->Query(Text("select count(*) from [ACCT001_2025]..t"), 30);
  g_refuse_detach = true;
  EXPECT_EQ(ErrorOf([&] { s->Begin(); }),
            "Cannot begin a transaction on database \"ACCT001_2026\": database \"ACCT001_2025\" "
            "cannot be detached: no such database: ACCT001_2025_gone");
  EXPECT_FALSE(s->TransactionOpen());
  g_refuse_detach = false;

  // Once the detach goes through, beginning locks only the own database:
  // another connection still writes the other one at once.
  s->Begin();
  auto other = server_.Open(kOld, u"Lock Timeout=0");
  EXPECT_EQ(other->Execute(Text("insert into t values (1)"), 30), 1);
  s->Rollback();
}

// A bind the engine refuses (here: of the file name of a database to
// attach) fails the statement with the engine's message; nothing runs half,
// and the session goes on.
TEST_F(RefusedCallTest, RefusedBindFailsTheStatement) {
  auto s = server_.Open(kNew);
  g_refuse_binds = 1;
  EXPECT_EQ(ErrorOf([&] { s->Execute(Text("insert into [ACCT001_2025]..t values (1)"), 30); }),
            "Cannot open database \"ACCT001_2025\": column index out of range");
  EXPECT_EQ(server_.NativeQuery(kOld, "select count(*) from t"), (tqtest::Rows{{"0"}}));
  EXPECT_EQ(s->Execute(Text("insert into [ACCT001_2025]..t values (1)"), 30), 1);
  EXPECT_EQ(server_.NativeQuery(kOld, "select count(*) from t"), (tqtest::Rows{{"1"}}));
}

}  // namespace
