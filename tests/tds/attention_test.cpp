// An attention, in the bytes on the wire, through the real tqsqlserver: the
// reply to the request ends as a message of its own (end of message on its
// last packet) with a DONE that carries no attention bit, and the
// acknowledgement, a lone DONE with DONE_ATTN, comes as the next message.
// Drivers wait for the acknowledgement there; the connection goes on.
// An attention also ends a wait for another connection's lock while a
// database is opened: at the login, at USE and at SET LOCK_TIMEOUT.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "automation/text.h"
#include "front_end.h"
#include "scratch_dir.h"
#include "sqlite_files.h"
#include "temp_server.h"

namespace tqtest {
namespace {

constexpr std::uint8_t kDone = 0xFD;
constexpr std::uint8_t kAttention = 6;  // the packet type
constexpr std::uint16_t kDoneAttention = 0x20;
constexpr std::size_t kDoneSize = 13;  // token, status, command, row count (8)

// The status of the DONE that ends `message`; -1 when it ends otherwise.
int LastDoneStatus(const std::vector<std::uint8_t>& message) {
  if (message.size() < kDoneSize || message[message.size() - kDoneSize] != kDone) return -1;
  const std::size_t at = message.size() - kDoneSize + 1;
  return message[at] | message[at + 1] << 8;
}

TEST(FrontEndAttention, TheAcknowledgementIsAMessageOfItsOwnAfterTheReply) {
  TempServer server;
  server.CreateDatabase(u"ACCT001_2026",
                        "create table big(n int);"
                        "with recursive k(i) as (select 1 union all select i + 1 from k where i < 1000)"
                        "  insert into big select i from k;");
  FrontEnd front(server.Dir());
  RawClient client(front.port());
  client.Send(PreLoginPacket());
  ASSERT_FALSE(client.ReadReply().empty());
  client.Send(LoginPacket(u"sa", automation::Text(kFrontEndPassword).Units(), u"ACCT001_2026"));
  ASSERT_FALSE(client.ReadReply().empty());

  const struct {
    const char* name;
    std::u16string batch;
    bool attention_before_reply;  // sent with the request, or after its reply was read
  } cases[] = {
      // 10^12 rows to count: it ends only when interrupted.
      {"while the request runs", u"select count(*) from big a, big b, big c, big d", true},
      {"after the reply", u"select 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.Send(BatchPacket(c.batch));
    if (c.attention_before_reply) client.Send(Packet(kAttention, {}));
    ASSERT_TRUE(client.Readable(30000)) << "no reply";
    const std::vector<std::uint8_t> reply = client.ReadReply();
    ASSERT_FALSE(reply.empty());
    const int status = LastDoneStatus(reply);
    ASSERT_GE(status, 0);
    EXPECT_EQ(status & kDoneAttention, 0);
    if (!c.attention_before_reply) client.Send(Packet(kAttention, {}));
    // (The bound only keeps a missing acknowledgement from hanging the test.)
    ASSERT_TRUE(client.Readable(30000)) << "no acknowledgement after the reply";
    const std::vector<std::uint8_t> acknowledgement = client.ReadReply();
    ASSERT_EQ(acknowledgement.size(), kDoneSize);
    EXPECT_EQ(LastDoneStatus(acknowledgement) & kDoneAttention, kDoneAttention);
  }
  // The connection answers the next request.
  client.Send(BatchPacket(u"select 42"));
  const std::vector<std::uint8_t> reply = client.ReadReply();
  EXPECT_EQ(LastDoneStatus(reply) & kDoneAttention, 0);
  EXPECT_GT(reply.size(), kDoneSize);
}

// `text` as UTF-16 on the wire.
std::vector<std::uint8_t> Utf16(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

bool Holds(const std::vector<std::uint8_t>& reply, const std::vector<std::uint8_t>& bytes) {
  return std::search(reply.begin(), reply.end(), bytes.begin(), bytes.end()) != reply.end();
}

TEST(FrontEndAttention, AnAttentionOrTheClientLeavingEndsTheWaitForALockedDatabase) {
  TempServer server;
  server.CreateDatabase(u"ACCT001_2025", "create table t(a int);");
  server.CreateDatabase(u"ACCT001_2026", "create table t(a int);");
  ScratchDir logs;
  const std::filesystem::path log = logs.Path() / "stderr.txt";
  // The server would wait two minutes for the lock; every reply below must
  // come long before that (the bounds only keep a wait that does not end
  // from hanging the test).
  FrontEnd front(server.Dir(), {"--lock-timeout", "120000"}, kFrontEndPassword, log);
  const std::u16string password = automation::Text(kFrontEndPassword).Units();
  const struct {
    const char* name;
    std::u16string login_database;
    std::u16string request;  // empty: the login itself waits
    bool leave;              // the client closes the connection instead of an attention
    std::u16string check = {};  // a batch after the cancel, and what its reply holds
    std::vector<std::uint8_t> holds = {};
  } cases[] = {
      {"login", u"ACCT001_2026", u"", false},
      {"login, the client leaves", u"ACCT001_2026", u"", true},
      // The session stays in the database it had.
      {"use", u"ACCT001_2025", u"use ACCT001_2026", false, u"select db_name()", Utf16(u"ACCT001_2025")},
      // The lock timeout stays the server's (INTN 4 holding 120000): the
      // reopen did not happen.
      {"set lock_timeout", u"ACCT001_2026", u"set lock_timeout 60000", false, u"select @@lock_timeout",
       {0x04, 0xC0, 0xD4, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_unique<RawClient>(front.port());
    client->Send(PreLoginPacket());
    ASSERT_FALSE(client->ReadReply().empty());
    std::optional<ExclusiveLock> lock;
    if (!c.request.empty()) {
      client->Send(LoginPacket(u"sa", password, c.login_database));
      ASSERT_FALSE(client->ReadReply().empty());
      lock.emplace(server.Dir() / "ACCT001_2026.db");
      client->Send(BatchPacket(c.request));
    } else {
      lock.emplace(server.Dir() / "ACCT001_2026.db");
      client->Send(LoginPacket(u"sa", password, c.login_database));
    }
    // Let the open reach its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (c.leave) {
      client.reset();
      std::string said;
      for (int k = 0; k < 300 && said.find("the client left while it waited") == std::string::npos; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(log);
        said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      EXPECT_NE(said.find("login refused for user 'sa'"), std::string::npos) << said;
      EXPECT_NE(said.find("the client left while it waited"), std::string::npos) << said;
      continue;
    }
    client->Send(Packet(kAttention, {}));
    ASSERT_TRUE(client->Readable(60000)) << "the wait did not end";
    const std::vector<std::uint8_t> reply = client->ReadReply();
    EXPECT_EQ(LastDoneStatus(reply) & kDoneAttention, 0);
    ASSERT_TRUE(client->Readable(60000)) << "no acknowledgement";
    EXPECT_EQ(LastDoneStatus(client->ReadReply()) & kDoneAttention, kDoneAttention);
    lock.reset();
    if (c.request.empty()) {
      // The login fails with the cancel's error, and the connection ends. (A
      // cancelled request ends as any cancelled statement does, without one.)
      EXPECT_TRUE(HasError(reply, 3617));
      EXPECT_TRUE(HasError(reply, 18456));
      EXPECT_TRUE(client->ClosedWithin(60000));
      continue;
    }
    client->Send(BatchPacket(c.check));
    EXPECT_TRUE(Holds(client->ReadReply(), c.holds));
  }
}

}  // namespace
}  // namespace tqtest
