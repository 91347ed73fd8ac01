// Programs and the raw client (see front_end.h).

#include "front_end.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "process.h"
#include "tds/messages.h"
#include "tds/wire.h"

namespace tqtest {

// Standard output and error share one pipe, so the caller gets both in the order the child wrote
// them. The whole input is written before any output is read, and closing the write end afterwards
// gives the child its end of input. The result is the exit code, 127 when the program could not be
// started, or -1 when a signal ended it.
int RunProgram(const std::vector<std::string>& argv_in, const std::string& input, std::string* output) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> args = argv_in;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    // Descriptors 0 to 2 now hold their own copies. If the child kept in[1] open, it would never
    // see the end of its own input.
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    auto argv = Pointers(args);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The input is small (a few statements): it fits the pipe's buffer.
  if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("write to the child");
  }
  ::close(in[1]);
  output->clear();
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  // Waiting comes after the output is drained: a child that filled the pipe would block in its
  // write and never exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The password argument "-" makes tsql read the password from standard input, so it goes ahead of
// the batch as the first line and stays off the command line.
std::string Tsql(std::uint16_t port, const std::string& input, const std::string& password,
                 const std::string& database, int* exit_code) {
  std::string out;
  const int rc = RunProgram({"tsql", "-H", "127.0.0.1", "-p", std::to_string(port), "-U", "sa", "-P",
                             "-", "-D", database, "-t", "|"},
                            password + "\n" + input, &out);
  if (exit_code) *exit_code = rc;
  return out;
}

RawClient::RawClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
}

RawClient::~RawClient() { ::close(fd_); }

// MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would otherwise
// end the whole test process.
void RawClient::Send(const std::vector<std::uint8_t>& bytes) {
  // The server may already have closed: a failed send shows in the reads.
  (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Joins the payloads of successive packets until one has the end-of-message bit in its status
// byte. If the connection ends first, the result is empty, even when earlier packets had arrived
// whole.
std::vector<std::uint8_t> RawClient::ReadReply() {
  std::vector<std::uint8_t> payload;
  while (true) {
    std::uint8_t h[8];
    std::size_t got = 0;
    while (got < 8) {
      const ssize_t n = ::recv(fd_, h + got, 8 - got, 0);
      if (n <= 0) return {};
      got += static_cast<std::size_t>(n);
    }
    // The length is big-endian and counts the 8 header bytes: 0x01 0x02 is 258, which leaves 250
    // bytes of data.
    const std::size_t len = (h[2] << 8 | h[3]) - 8u;
    std::vector<std::uint8_t> data(len);
    got = 0;
    while (got < len) {
      const ssize_t n = ::recv(fd_, data.data() + got, len - got, 0);
      if (n <= 0) return {};
      got += static_cast<std::size_t>(n);
    }
    payload.insert(payload.end(), data.begin(), data.end());
    if (h[1] & 1) return payload;
  }
}

// Blocks until the server closes, discarding what still arrives; ClosedWithin is the variant that
// gives up.
bool RawClient::Closed() {
  std::uint8_t b;
  while (true) {
    const ssize_t n = ::recv(fd_, &b, 1, 0);
    if (n <= 0) return true;  // end of stream or reset
  }
}

// End of stream also counts as readable, so true does not prove that data is waiting.
bool RawClient::Readable(int ms) {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// The wait starts afresh after each chunk received, so ms bounds the silence, not the total time.
bool RawClient::ClosedWithin(int ms) {
  pollfd p{fd_, POLLIN, 0};
  while (::poll(&p, 1, ms) > 0) {
    std::uint8_t b[256];
    if (::recv(fd_, b, sizeof b, 0) <= 0) return true;
  }
  return false;
}

// Tries every byte offset instead of walking the tokens. After the 0xAA byte and a two-byte length
// comes the number, little-endian: 208 is D0 00 00 00.
bool HasError(const std::vector<std::uint8_t>& reply, std::int32_t number) {
  for (std::size_t k = 0; k + 7 <= reply.size(); ++k) {
    if (reply[k] != 0xAA) continue;
    const std::int32_t n = reply[k + 3] | reply[k + 4] << 8 | reply[k + 5] << 16 | reply[k + 6] << 24;
    if (n == number) return true;
  }
  return false;
}

// Builds a single packet marked as the end of its message. The big-endian length includes the
// header, so an 18-byte payload gives 00 1A; it has 16 bits, which limits the payload to 65527
// bytes.
std::vector<std::uint8_t> Packet(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
  const std::size_t len = payload.size() + 8;
  std::vector<std::uint8_t> p = {type, 1, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), 0, 0, 1, 0};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

std::vector<std::uint8_t> PreLoginPacket() {
  // VERSION, ENCRYPTION (off), terminator.
  return Packet(18, {0x00, 0x00, 0x0B, 0x00, 0x06, 0x01, 0x00, 0x11, 0x00, 0x01, 0xFF,
                     0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
}

std::vector<std::uint8_t> LoginPacket(const std::u16string& user, const std::u16string& password,
                                      const std::u16string& database) {
  tds::ByteWriter fixed;
  tds::ByteWriter var;
  // Size of the fixed part: 36 bytes of numbers, nine 4-byte field entries, 6 of client id, three
  // more entries and a final 4. Offsets are computed from it before that part is complete, so it
  // must match the writes below.
  const std::size_t header = 94;
  fixed.U32Le(0);  // length, patched below
  fixed.U32Le(0x74000004);
  fixed.U32Le(4096);
  fixed.U32Le(0);
  fixed.U32Le(1234);
  fixed.U32Le(0);
  for (int k = 0; k < 4; ++k) fixed.U8(0);
  fixed.U32Le(0);
  fixed.U32Le(0x0409);
  // Each entry is an offset from the start of the record and a length in UTF-16 units, not bytes:
  // "host" gets 94 and 4, and the next field starts at 102. Empty fields still need their entry,
  // since position alone identifies a field.
  auto field = [&](const std::vector<std::uint8_t>& bytes) {
    fixed.U16Le(static_cast<std::uint16_t>(header + var.Size()));
    fixed.U16Le(static_cast<std::uint16_t>(bytes.size() / 2));
    var.Bytes(bytes);
  };
  auto text = [](const std::u16string& s) {
    tds::ByteWriter w;
    w.Utf16(automation::Text(s));
    return w.Take();
  };
  field(text(u"host"));
  field(text(user));
  field(tds::ObfuscatePassword(password));
  field(text(u"raw"));
  field(text(u"server"));
  field({});  // extension
  field(text(u"raw-lib"));
  field({});  // language
  field(text(database));
  for (int k = 0; k < 6; ++k) fixed.U8(0);  // client id
  field({});                                // SSPI
  field({});                                // attach file
  field({});                                // change password
  fixed.U32Le(0);                           // SSPI long
  std::vector<std::uint8_t> all = fixed.Take();
  all.insert(all.end(), var.Data().begin(), var.Data().end());
  const std::uint32_t n = static_cast<std::uint32_t>(all.size());
  for (int k = 0; k < 4; ++k) all[k] = static_cast<std::uint8_t>(n >> (8 * k));
  return Packet(16, all);
}

namespace {
// ALL_HEADERS with the transaction descriptor of no transaction.
void WriteNoTransactionHeaders(tds::ByteWriter& w) {
  // The total counts itself: 4 + 18. The inner 18 is likewise 4 + 2 + 8 + 4.
  w.U32Le(22);
  w.U32Le(18);
  w.U16Le(2);
  w.U64Le(0);
  w.U32Le(1);
}
}  // namespace

std::vector<std::uint8_t> BatchPacket(const std::u16string& text) {
  tds::ByteWriter w;
  WriteNoTransactionHeaders(w);
  w.Utf16(automation::Text(text));
  return Packet(1, w.Take());
}

// An empty name selects the procedure by id, announced by 0xFFFF; otherwise id is ignored. The
// parameters arrive already encoded, as RpcNVarChar and RpcInt return them.
std::vector<std::uint8_t> RpcPacket(const std::u16string& name, std::uint16_t id,
                                    const std::vector<std::vector<std::uint8_t>>& parameters) {
  tds::ByteWriter w;
  WriteNoTransactionHeaders(w);
  if (name.empty()) {
    w.U16Le(0xFFFF);
    w.U16Le(id);
  } else {
    w.USVarChar(automation::Text(name));
  }
  w.U16Le(0);  // option flags
  for (const auto& p : parameters) w.Bytes(p);
  return Packet(3, w.Take());
}

std::vector<std::uint8_t> RpcNVarChar(const std::u16string& name, const std::u16string& value) {
  tds::ByteWriter w;
  w.BVarChar(automation::Text(name));
  w.U8(0);
  w.U8(0xE7);
  w.U16Le(8000);
  for (std::uint8_t b : {0x04, 0x08, 0xD0, 0x00, 0x00}) w.U8(b);
  // Both this length and the declared maximum of 8000 are in bytes, so a value may have up to 4000
  // UTF-16 units.
  w.U16Le(static_cast<std::uint16_t>(value.size() * 2));
  w.Utf16(automation::Text(value));
  return w.Take();
}

std::vector<std::uint8_t> RpcInt(const std::u16string& name, std::int32_t value, bool null, bool output) {
  tds::ByteWriter w;
  w.BVarChar(automation::Text(name));
  w.U8(output ? 1 : 0);
  w.U8(0x26);
  w.U8(4);
  if (null) {
    // A null is a zero length with no value bytes after it; value is then ignored.
    w.U8(0);
  } else {
    w.U8(4);
    w.U32Le(static_cast<std::uint32_t>(value));
  }
  return w.Take();
}

}  // namespace tqtest
