// The TDS versions a login may ask for, in the bytes on the wire, through
// the real tqsqlserver: 7.1 to 7.4 are answered with the version agreed in
// LOGINACK (and a 7.1 client's requests, which carry no ALL_HEADERS, are
// read); older ones are refused with error 18456.

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "automation/text.h"
#include "front_end.h"
#include "temp_server.h"

namespace tqtest {
namespace {

// The bytes of `needle` in `haystack`.
bool Contains(const std::vector<std::uint8_t>& haystack, const std::vector<std::uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(FrontEndLogin, EachTdsVersionIsAgreedOrRefused) {
  TempServer server;
  server.CreateDatabase(u"ACCT001_2026", "create table t(a int); insert into t values (7);");
  FrontEnd front(server.Dir());
  const struct {
    std::uint32_t asked;           // as LOGIN7 carries it (little-endian on the wire)
    std::vector<std::uint8_t> ack;  // the version in LOGINACK (big-endian), empty when refused
  } cases[] = {
      {0x74000004, {0x74, 0x00, 0x00, 0x04}},
      {0x730B0003, {0x73, 0x0B, 0x00, 0x03}},
      {0x72090002, {0x72, 0x09, 0x00, 0x02}},
      {0x71000001, {0x71, 0x00, 0x00, 0x01}},
      {0x70000000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    RawClient client(front.port());
    client.Send(PreLoginPacket());
    ASSERT_FALSE(client.ReadReply().empty());
    std::vector<std::uint8_t> login = LoginPacket(u"sa", automation::Text(kFrontEndPassword).Units(), u"ACCT001_2026");
    for (int k = 0; k < 4; ++k) login[8 + 4 + k] = static_cast<std::uint8_t>(c.asked >> (8 * k));
    client.Send(login);
    const std::vector<std::uint8_t> reply = client.ReadReply();
    ASSERT_FALSE(reply.empty());
    if (c.ack.empty()) {
      // ERROR 18456 (little-endian), and the connection ends.
      EXPECT_TRUE(Contains(reply, {0xAA}) && Contains(reply, {0x18, 0x48, 0x00, 0x00}));
      EXPECT_TRUE(client.Closed());
      continue;
    }
    // LOGINACK's interface (Transact-SQL), then the version.
    std::vector<std::uint8_t> ack_version = {0x01};
    ack_version.insert(ack_version.end(), c.ack.begin(), c.ack.end());
    EXPECT_TRUE(Contains(reply, ack_version));
    // A batch as that version sends it: 7.1 without ALL_HEADERS.
    std::vector<std::uint8_t> batch = BatchPacket(u"select a from t");
    if (c.asked < 0x72000000) {
      batch.erase(batch.begin() + 8, batch.begin() + 8 + 22);
      batch[2] = static_cast<std::uint8_t>(batch.size() >> 8);
      batch[3] = static_cast<std::uint8_t>(batch.size());
    }
    client.Send(batch);
    const std::vector<std::uint8_t> rows = client.ReadReply();
    // The row: ROW token, then the int 7 (INTN: length 4, little-endian).
    EXPECT_TRUE(Contains(rows, {0xD1, 0x04, 0x07, 0x00, 0x00, 0x00}));
  }
}

}  // namespace
}  // namespace tqtest
