// An attention, in the bytes on the wire, through the real tqsqlserver: the
// reply to the request ends as a message of its own (end of message on its
// last packet) with a DONE that carries no attention bit, and the
// acknowledgement, a lone DONE with DONE_ATTN, comes as the next message.
// Drivers wait for the acknowledgement there; the connection goes on.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/text.h"
#include "front_end.h"
#include "temp_server.h"

namespace tqtest {
namespace {

constexpr std::uint8_t kDone = 0xFD;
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
    if (c.attention_before_reply) client.Send(Packet(6, {}));
    ASSERT_TRUE(client.Readable(30000)) << "no reply";
    const std::vector<std::uint8_t> reply = client.ReadReply();
    ASSERT_FALSE(reply.empty());
    const int status = LastDoneStatus(reply);
    ASSERT_GE(status, 0);
    EXPECT_EQ(status & kDoneAttention, 0);
    if (!c.attention_before_reply) client.Send(Packet(6, {}));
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

}  // namespace
}  // namespace tqtest
