// Which observer an ADO connection reports to: its own, the scope it opened
// in on its thread, or none; on the real embedded server, also with several
// threads opening connections at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ado/ado.h"
#include "ado/observer.h"
#include "operation_lines.h"
#include "temp_server.h"

namespace tqtest {
namespace {

using automation::Ref;
using automation::Text;

constexpr const char16_t* kDb = u"ACCT001_2026";

using Recorder = OperationLines;
using Lines = std::vector<std::string>;

class ObserverScopeTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.CreateDatabase(kDb, "create table t(a int);"); }

  Ref<ado::Connection> Open(Ref<ado::Connection> conn = automation::MakeRef<ado::Connection>()) {
    conn->Open(server_.ConnectionString(kDb));
    return conn;
  }

  TempServer server_;
};

// The recipient of a connection's reports, by how it was set up: the open
// scopes of its thread and an observer of its own.
TEST_F(ObserverScopeTest, AConnectionReportsToItsOwnObserverOrToTheScopeItOpenedIn) {
  enum class Own { kUnset, kAnother, kNone };
  enum class To { kScope, kOwn, kNobody };
  const struct Case {
    const char* name;
    bool scope;         // a scope of the scope recorder is open
    bool inner_none;    // inside it, a scope of no observer
    Own own;            // what SetObserver gave the connection before it opened
    To to;
  } cases[] = {
      {"outside every scope", false, false, Own::kUnset, To::kNobody},
      {"inside a scope", true, false, Own::kUnset, To::kScope},
      {"inside a scope of none within a scope", true, true, Own::kUnset, To::kNobody},
      {"an observer of its own inside a scope", true, false, Own::kAnother, To::kOwn},
      {"an observer of its own outside every scope", false, false, Own::kAnother, To::kOwn},
      {"none of its own inside a scope", true, false, Own::kNone, To::kNobody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scoped = std::make_shared<Recorder>();
    auto own = std::make_shared<Recorder>();
    std::optional<ado::ObserverScope> outer, inner;
    if (c.scope) outer.emplace(scoped);
    if (c.inner_none) inner.emplace(nullptr);
    auto conn = automation::MakeRef<ado::Connection>();
    if (c.own == Own::kAnother) conn->SetObserver(own);
    if (c.own == Own::kNone) conn->SetObserver(nullptr);
    Open(conn);
    conn->Execute(u"insert into t values (1)");
    conn->Close();
    const Lines all = {"open", "execute insert into t values (1)", "close"};
    EXPECT_EQ(scoped->Lines(), c.to == To::kScope ? all : Lines{});
    EXPECT_EQ(own->Lines(), c.to == To::kOwn ? all : Lines{});
  }
}

// A scope lends its observer for as long as it lives: a connection that
// took it reports nothing once it has ended (not even its close), and on
// its next Open takes the scope open then. An observer of its own stays
// across Opens, whatever scope is open.
TEST_F(ObserverScopeTest, TheObserverIsTakenAtEachOpenAndAScopesEndWithdrawsIt) {
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  auto own = std::make_shared<Recorder>();
  auto conn = automation::MakeRef<ado::Connection>();
  auto kept = automation::MakeRef<ado::Connection>();
  kept->SetObserver(own);
  {
    const ado::ObserverScope scope(first);
    Open(conn);
    Open(kept);
    conn->Execute(u"insert into t values (1)");
  }
  conn->Execute(u"insert into t values (2)");
  conn->Close();
  kept->Close();
  {
    const ado::ObserverScope scope(second);
    Open(conn);
    Open(kept);
  }
  conn->Close();
  kept->Close();
  EXPECT_EQ(first->Lines(), (Lines{"open", "execute insert into t values (1)"}));
  EXPECT_EQ(second->Lines(), (Lines{"open"}));
  EXPECT_EQ(own->Lines(), (Lines{"open", "close", "open", "close"}));
}

// Threads open connections at the same moment, some inside scopes of their
// own and some outside every scope: each scope's observer sees the
// connections opened inside it on its own thread, also where another thread
// then uses one, and nothing else.
TEST_F(ObserverScopeTest, AScopeCoversTheConnectionsItsOwnThreadOpensAmongSeveralThreads) {
  constexpr int kThreads = 6;
  std::vector<std::shared_ptr<Recorder>> recorders;
  for (int i = 0; i < kThreads; ++i) recorders.push_back(std::make_shared<Recorder>());
  std::vector<Ref<ado::Connection>> handed_on(kThreads);
  std::barrier opened(kThreads), used(kThreads);
  auto statement = [](int thread, const char* where) {
    return "select " + std::to_string(thread) + " as thread, '" + where + "' as place";
  };
  auto work = [&](int i) {
    const bool scoped = i % 2 == 0;  // the even threads observe, the odd do not
    Ref<ado::Connection> before = Open();
    std::optional<ado::ObserverScope> scope;
    if (scoped) scope.emplace(recorders[i]);
    Ref<ado::Connection> inside = Open();
    handed_on[i] = Open();
    opened.arrive_and_wait();  // every thread's connections are open, scopes alive
    before->Query(Text(statement(i, "before")));
    inside->Query(Text(statement(i, "inside")));
    // The connection the next thread opened, used here.
    handed_on[(i + 1) % kThreads]->Query(Text(statement(i, "handed on")));
    used.arrive_and_wait();
    scope.reset();
    inside->Query(Text(statement(i, "after")));
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(work, i);
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    Lines expected;
    if (i % 2 == 0) {
      // Its scope saw the opens of `inside` and of the connection it handed
      // on, and the statements run on them, wherever they ran.
      const int previous = (i + kThreads - 1) % kThreads;
      expected = {"open", "open", "query " + statement(i, "inside"),
                  "query " + statement(previous, "handed on")};
    }
    Lines got = recorders[i]->Lines();
    // The previous thread's use of the handed-on connection may come before
    // or after this thread's own statement.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << "thread " << i;
  }
}

}  // namespace
}  // namespace tqtest
