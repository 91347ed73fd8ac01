// Speaking to the real tqsqlserver program (FrontEnd, front_end_process.h):
// programs, raw sockets and hand-built TDS messages.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "front_end_process.h"
#include "temp_server.h"

namespace tqtest {

// Runs `argv` with `input` on standard input; returns its exit code and
// puts standard output and error, merged, into `output`.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output);

// Runs FreeTDS's tsql against the front end at `port`, logged in as sa
// with `password` (sent on standard input, never in argv) into `database`,
// with columns separated by '|'; `input` is what a user would type
// (batches ended by "go", then "exit"). Returns the merged output and puts
// tsql's exit code into `exit_code` when given.
std::string Tsql(std::uint16_t port, const std::string& input,
                 const std::string& password = kFrontEndPassword,
                 const std::string& database = "ACCT001_2026", int* exit_code = nullptr);

// A raw TCP connection to the loopback port, for speaking bytes directly.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  void Send(const std::vector<std::uint8_t>& bytes);
  // Reads one whole reply message (packets up to end of message); empty
  // when the server closed the connection instead.
  std::vector<std::uint8_t> ReadReply();
  // True when the server has closed the connection (reads end of stream).
  bool Closed();
  // True when the server has sent something (or closed) within `ms`
  // milliseconds: so that a reply that never comes fails a test instead of
  // hanging it.
  bool Readable(int ms);
  // True when the server closes the connection within `ms` milliseconds
  // (data it sends meanwhile is read and dropped); false when still open.
  bool ClosedWithin(int ms);

 private:
  int fd_ = -1;
};

// Whether `reply` holds an ERROR token of `number`.
bool HasError(const std::vector<std::uint8_t>& reply, std::int32_t number);

// One TDS packet of `type` carrying `payload` (end of message).
std::vector<std::uint8_t> Packet(std::uint8_t type, const std::vector<std::uint8_t>& payload);
// Pre-login and login messages a client sends to log in as sa.
std::vector<std::uint8_t> PreLoginPacket();
std::vector<std::uint8_t> LoginPacket(const std::u16string& user, const std::u16string& password,
                                      const std::u16string& database);
// A SQL batch message with ALL_HEADERS (no transaction).
std::vector<std::uint8_t> BatchPacket(const std::u16string& text);

// An RPC request with ALL_HEADERS (no transaction) of the procedure `name`,
// or of the well-known id `id` when `name` is empty, with `parameters`
// (each one's whole bytes: RpcNVarChar, RpcInt, or bytes of one's own).
std::vector<std::uint8_t> RpcPacket(const std::u16string& name, std::uint16_t id,
                                    const std::vector<std::vector<std::uint8_t>>& parameters);
// An NVARCHAR(4000) parameter holding `value`, and an INTN(4) one holding
// `value` (NULL when null), by reference when `output`.
std::vector<std::uint8_t> RpcNVarChar(const std::u16string& name, const std::u16string& value);
std::vector<std::uint8_t> RpcInt(const std::u16string& name, std::int32_t value, bool null = false,
                                 bool output = false);

}  // namespace tqtest
