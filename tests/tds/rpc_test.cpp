// RPC requests in the bytes on the wire, through the real tqsqlserver: the
// procedures by their well-known ids and by name, prepared handles that
// belong to their connection, and requests the server cannot run refused
// with SQL Server's numbers while the connection goes on (the drivers'
// own calls are in tests/clients).

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/text.h"
#include "front_end.h"
#include "temp_server.h"

namespace tqtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool HasAnyError(const Bytes& reply) {
  for (std::size_t k = 0; k + 7 <= reply.size(); ++k) {
    if (reply[k] == 0xAA && reply[k + 1] + (reply[k + 2] << 8) + 3 <= static_cast<int>(reply.size() - k)) {
      const std::int32_t n = reply[k + 3] | reply[k + 4] << 8 | reply[k + 5] << 16 | reply[k + 6] << 24;
      if (n > 0 && n < 100000 && reply[k + 8] > 10) return true;
    }
  }
  return false;
}

// The int the RETURNVALUE token of `reply` carries (INTN 4), or -1.
std::int32_t ReturnedInt(const Bytes& reply) {
  for (std::size_t k = 0; k + 4 < reply.size(); ++k) {
    if (reply[k] != 0xAC) continue;
    std::size_t at = k + 3;  // token, ordinal
    at += 1 + 2 * reply[at];  // name
    at += 1 + 4 + 2;          // status, user type, flags
    if (at + 7 > reply.size() || reply[at] != 0x26 || reply[at + 2] != 4) continue;
    return reply[at + 3] | reply[at + 4] << 8 | reply[at + 5] << 16 | reply[at + 6] << 24;
  }
  return -1;
}

// The reply ends with DONEPROC (0xFE) and no DONE_MORE.
bool EndsWithDoneProc(const Bytes& reply) {
  return reply.size() >= 13 && reply[reply.size() - 13] == 0xFE && (reply[reply.size() - 12] & 0x01) == 0;
}

class RpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.CreateDatabase(u"ACCT001_2026",
                           "create table t(n int); insert into t values (1), (2), (3); create table w(v datetime2);");
    front_ = std::make_unique<FrontEnd>(server_.Dir());
  }

  std::unique_ptr<RawClient> LoggedIn() {
    auto client = std::make_unique<RawClient>(front_->port());
    client->Send(PreLoginPacket());
    EXPECT_FALSE(client->ReadReply().empty());
    client->Send(LoginPacket(u"sa", automation::Text(kFrontEndPassword).Units(), u"ACCT001_2026"));
    EXPECT_FALSE(client->ReadReply().empty());
    return client;
  }

  static Bytes Call(RawClient& client, const Bytes& request) {
    client.Send(request);
    EXPECT_TRUE(client.Readable(30000)) << "no reply";
    return client.ReadReply();
  }

  TempServer server_;
  std::unique_ptr<FrontEnd> front_;
};

// A prepared handle is the connection's own: another connection's
// sp_execute of it fails with 8179, and after sp_unprepare so does the
// connection's own.
TEST_F(RpcTest, PreparedHandlesBelongToTheirConnection) {
  auto a = LoggedIn();
  auto b = LoggedIn();
  const Bytes prepared = Call(*a, RpcPacket(u"", 11, {RpcInt(u"@handle", 0, true, true), RpcNVarChar(u"", u"@k int"),
                                                      RpcNVarChar(u"", u"select count(*) from t where n >= @k")}));
  ASSERT_FALSE(HasAnyError(prepared));
  const std::int32_t handle = ReturnedInt(prepared);
  ASSERT_GT(handle, 0);
  const Bytes execute = RpcPacket(u"sp_execute", 0, {RpcInt(u"", handle), RpcInt(u"", 2)});
  EXPECT_TRUE(HasError(Call(*b, execute), 8179));
  const Bytes own = Call(*a, execute);
  EXPECT_FALSE(HasAnyError(own));
  EXPECT_TRUE(EndsWithDoneProc(own));
  EXPECT_FALSE(HasAnyError(Call(*a, RpcPacket(u"", 15, {RpcInt(u"", handle)}))));
  EXPECT_TRUE(HasError(Call(*a, execute), 8179));
}

// The procedures by their well-known ids and by name (with a schema, in
// any case); the cursor procedures are refused by name, an unknown
// procedure or id gets 2812; each reply ends with DONEPROC and the
// connection answers the next request.
TEST_F(RpcTest, ProceduresByIdAndByNameAndUnknownOnes) {
  auto client = LoggedIn();
  const std::vector<Bytes> statement = {RpcNVarChar(u"", u"select count(*) from t where n > @k"),
                                        RpcNVarChar(u"", u"@k int"), RpcInt(u"@k", 1)};
  const struct {
    const char* name;
    std::u16string procedure;
    std::uint16_t id;
    std::int32_t error;  // 0: none
  } cases[] = {
      {"sp_executesql by id", u"", 10, 0},
      {"sp_executesql by name", u"sys.SP_EXECUTESQL", 0, 0},
      {"a cursor procedure by id", u"", 2, 40517},
      {"a cursor procedure by name", u"sp_cursoropen", 0, 40517},
      {"an unknown procedure", u"dbo.sp_who", 0, 2812},
      {"an unknown id", u"", 99, 2812},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes reply = Call(*client, RpcPacket(c.procedure, c.id, statement));
    EXPECT_TRUE(EndsWithDoneProc(reply));
    if (c.error == 0) {
      EXPECT_FALSE(HasAnyError(reply));
    } else {
      EXPECT_TRUE(HasError(reply, c.error));
    }
  }
  EXPECT_FALSE(HasAnyError(Call(*client, BatchPacket(u"select 1"))));
}

// What the server cannot run is refused whole before any of it runs: a
// parameter of a type it takes no value of (sql_variant), two RPCs in one
// request, and a statement text the batch check refuses.
TEST_F(RpcTest, RequestsTheServerCannotRunAreRefusedWhole) {
  auto client = LoggedIn();
  const Bytes insert = RpcNVarChar(u"", u"insert into t values (@k)");
  Bytes variant = {0x00, 0x00, 0x62, 0x10, 0x00, 0x00, 0x00, 0x00};  // sql_variant, NULL
  Bytes second = RpcPacket(u"", 10, {insert, RpcNVarChar(u"", u"@k int"), RpcInt(u"", 7)});
  Bytes batched = RpcPacket(u"", 10, {insert, RpcNVarChar(u"", u"@k int"), RpcInt(u"", 8), {0x80}});
  batched.insert(batched.end(), second.begin() + 8 + 22, second.end());
  const std::uint16_t length = static_cast<std::uint16_t>(batched.size());
  batched[2] = static_cast<std::uint8_t>(length >> 8);
  batched[3] = static_cast<std::uint8_t>(length);
  const struct {
    const char* name;
    Bytes request;
    std::int32_t error;
  } cases[] = {
      {"sql_variant", RpcPacket(u"", 10, {insert, RpcNVarChar(u"", u"@k sql_variant"), variant}), 40517},
      {"two calls", batched, 40517},
      {"a refused form", RpcPacket(u"", 10, {RpcNVarChar(u"", u"insert into t values (@k); waitfor delay '0:0:1'"),
                                             RpcNVarChar(u"", u"@k int"), RpcInt(u"", 9)}),
       40517},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(HasError(Call(*client, c.request), c.error));
  }
  EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select count(*) from t"), (Rows{{"3"}}));
}

// A datetimeoffset parameter in scale 7: the instant in UTC (days since
// 0001-01-01 and seconds into the day), then its offset in minutes.
Bytes DateTimeOffset(std::uint32_t days, std::uint64_t seconds, std::int16_t offset) {
  const std::uint64_t units = seconds * 10000000;
  Bytes p = {0x00, 0x00, 0x2B, 0x07, 0x0A};
  for (int k = 0; k < 5; ++k) p.push_back(static_cast<std::uint8_t>(units >> (8 * k)));
  for (int k = 0; k < 3; ++k) p.push_back(static_cast<std::uint8_t>(days >> (8 * k)));
  p.push_back(static_cast<std::uint8_t>(offset));
  p.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(offset) >> 8));
  return p;
}

// A datetimeoffset parameter is its local date and time, as SQL Server
// converts it to a datetime2 (the offset dropped), across the day both
// ways; NULL is NULL.
TEST_F(RpcTest, ADateTimeOffsetParameterIsItsLocalDateAndTime) {
  constexpr std::uint32_t k20250101 = 739251;  // days since 0001-01-01
  const struct {
    const char* name;
    Bytes parameter;
    const char* stored;
  } cases[] = {
      {"UTC", DateTimeOffset(k20250101, 3 * 3600 + 4 * 60 + 5, 0), "2025-01-01 03:04:05"},
      {"+08:00 into the next day", DateTimeOffset(k20250101, 20 * 3600 + 30 * 60, 8 * 60), "2025-01-02 04:30:00"},
      {"-05:30 into the day before", DateTimeOffset(k20250101, 3600, -(5 * 60 + 30)), "2024-12-31 19:30:00"},
      {"NULL", {0x00, 0x00, 0x2B, 0x07, 0x00}, "NULL"},
  };
  auto client = LoggedIn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(HasAnyError(Call(*client, RpcPacket(u"", 10, {RpcNVarChar(u"", u"insert into w values (@k)"),
                                                                RpcNVarChar(u"", u"@k datetimeoffset(7)"),
                                                                c.parameter}))));
    EXPECT_EQ(server_.NativeQuery(u"ACCT001_2026", "select ifnull(v, 'NULL') from w order by rowid desc limit 1"),
              (Rows{{c.stored}}));
  }
}

// A parameter whose bytes cannot be read ends the connection, as any
// malformed message does: a value cut short, and values beyond their
// type's range, which no count of them may overflow on the way.
TEST_F(RpcTest, AMalformedParameterEndsTheConnection) {
  Bytes truncated = RpcInt(u"", 1);
  truncated.pop_back();
  const struct {
    const char* name;
    Bytes parameter;
  } cases[] = {
      {"cut short", truncated},
      {"a date after 9999", {0x00, 0x00, 0x28, 0x03, 0xFF, 0xFF, 0xFF}},
      {"a datetime2 of a day longer than a day", {0x00, 0x00, 0x2A, 0x00, 0x06, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}},
      {"a datetimeoffset more than 14 hours off", DateTimeOffset(739251, 0, 14 * 60 + 1)},
      {"a datetimeoffset before the year 1", DateTimeOffset(0, 0, -60)},
      {"a datetime of 2^31 days", {0x00, 0x00, 0x6F, 0x08, 0x08, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00}},
      {"a decimal of 39 digits", {0x00, 0x00, 0x6A, 0x11, 0x26, 0x00, 0x11, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = LoggedIn();
    client->Send(RpcPacket(u"", 10, {RpcNVarChar(u"", u"select @k"), RpcNVarChar(u"", u"@k int"), c.parameter}));
    EXPECT_TRUE(client->ClosedWithin(30000));
  }
  // The server goes on with the next connection.
  auto client = LoggedIn();
  EXPECT_FALSE(HasAnyError(Call(*client, BatchPacket(u"select 1"))));
}

}  // namespace
}  // namespace tqtest
