// One client connection (see connection.h): pre-login, login, then the
// request loop; a request runs while a watcher thread listens for the
// client's attention.

#include "connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "automation/error.h"
#include "batch.h"
#include "errors.h"
#include "tds/memory.h"
#include "sqlserver/server.h"
#include "tds/login.h"
#include "tokens.h"
#include "transaction.h"

namespace tds {
namespace {

using automation::Text;

constexpr std::size_t kUnauthenticatedMessageBytes = 128 * 1024;

// Compares without stopping at the first difference, so the time taken
// tells nothing about the password.
bool SameSecret(const std::u16string& a, const std::u16string& b) {
  char16_t diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t k = 0; k < a.size(); ++k) diff |= a[k] ^ (k < b.size() ? b[k] : 0);
  return diff == 0;
}

// The address of the client at the other end of `fd`, as HOST:PORT ([HOST]:PORT
// for IPv6); "unknown" when the socket cannot tell.
std::string PeerAddress(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "unknown";
  char host[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "unknown";
}

// The TDS version the server answers a login with: the client's own when
// it is one the server speaks, else refused (0).
std::uint32_t AgreedVersion(std::uint32_t asked) {
  // LOGIN7 carries the version little-endian: 7.4 is 0x74000004.
  if (asked >= 0x74000004) return kTds74;
  if (asked >= 0x730B0003) return kTds73B;
  if (asked >= 0x730A0003) return kTds73A;
  if (asked >= 0x72090002) return kTds72;
  if (asked >= 0x71000000) return kTds71;
  return 0;
}

// Watches the socket while a request runs: an attention sets `cancelled`
// and interrupts the running statement until the request ends; any other
// message is kept for the request loop.
class AttentionWatcher {
 public:
  AttentionWatcher(Channel& channel, Session& session, std::atomic<bool>& cancelled)
      : channel_(channel), session_(session), cancelled_(cancelled) {
    if (::pipe(wake_) != 0) throw ProtocolError("pipe failed");
    thread_ = std::thread([this] { Watch(); });
  }
  ~AttentionWatcher() { Finish(); }
  AttentionWatcher(const AttentionWatcher&) = delete;
  AttentionWatcher& operator=(const AttentionWatcher&) = delete;

  // Ends the watch; returns once the watcher thread has.
  void Finish() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    const char byte = 1;
    // A full pipe cannot happen (one byte, once); a failed write would leave
    // the watcher waiting for the socket, which Abort also ends.
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::unique_ptr<Message> TakePending() { return std::move(pending_); }
  bool broken() const { return broken_; }

 private:
  void Watch() {
    if (!channel_.WaitReadable(wake_[0])) return;
    auto m = std::make_unique<Message>();
    try {
      if (!channel_.Read(m.get())) {
        broken_ = true;
        m.reset();
      }
    } catch (const ProtocolError&) {
      broken_ = true;
      m.reset();
    }
    if (m && m->type != PacketType::kAttention) {
      pending_ = std::move(m);
      return;
    }
    // Attention, or the client is gone: stop the request. An interrupt only
    // reaches a statement that is running, so it is repeated until the
    // request has ended (the request also checks `cancelled` between its
    // statements).
    cancelled_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      session_.Interrupt();
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

  Channel& channel_;
  Session& session_;
  std::atomic<bool>& cancelled_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool broken_ = false;
  std::unique_ptr<Message> pending_;
  std::thread thread_;
};

}  // namespace

Connection::Connection(int fd, const ServerConfig& config, std::uint16_t spid)
    : fd_(fd),
      config_(config),
      spid_(spid),
      peer_(PeerAddress(fd)),
      channel_(fd, static_cast<std::size_t>(config.part_bytes())),
      login_deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(config.login_timeout_ms)) {
  channel_.set_spid(spid);
  // Until the client has logged in, a message is at most a long login.
  channel_.set_max_message(
      std::min<std::size_t>(static_cast<std::size_t>(config.part_bytes()), kUnauthenticatedMessageBytes));
}

Connection::~Connection() {
  {
    std::lock_guard<std::mutex> lock(session_mutex_);
    session_.reset();  // rolls back an open transaction, closes the files
  }
  ::close(fd_);
}

void Connection::Trace(const std::string& line) const {
  if (config_.trace != nullptr) {
    std::ostringstream s;
    s << "[spid " << spid_ << "] " << line << "\n";
    *config_.trace << s.str() << std::flush;
  }
}

void Connection::Log(const std::string& line) const {
  if (config_.log != nullptr) {
    // The names in it come from the client: none may break the line.
    std::string text = line;
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    std::ostringstream s;
    s << "tqsqlserver: " << text << "\n";
    *config_.log << s.str() << std::flush;
  }
}

void Connection::Abort() noexcept {
  aborted_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  std::lock_guard<std::mutex> lock(session_mutex_);
  if (session_) session_->Interrupt();
}

void Connection::Run() noexcept {
  // Everything the engine allocates for this connection's session is
  // counted against its budget (the connection runs on this thread).
  MemoryBudget budget(config_.max_session_memory);
  try {
    while (!aborted_ && !closing_) {
      std::unique_ptr<Message> m = std::move(pending_);
      if (!m) {
        m = std::make_unique<Message>();
        // Until login succeeds, one deadline from the accept bounds the
        // whole exchange: a client that trickles its bytes cannot hold a
        // connection (and with the bound on connections, the server).
        const Channel::Deadline deadline =
            state_ == State::kReady ? Channel::Deadline() : Channel::Deadline(login_deadline_);
        if (!channel_.Read(m.get(), deadline)) break;
      }
      Handle(*m);
    }
  } catch (const ProtocolError& e) {
    Trace(std::string("closed: ") + e.what());
  } catch (const std::exception& e) {
    Trace(std::string("closed after an internal error: ") + e.what());
  }
  {
    std::lock_guard<std::mutex> lock(session_mutex_);
    session_.reset();
  }
  Trace("ended; the session's engine memory peaked at " + std::to_string(budget.peak()) + " bytes");
  // The client sees the end at once; the descriptor is closed when the
  // server reaps this connection.
  ::shutdown(fd_, SHUT_RDWR);
  finished_ = true;
}

void Connection::Handle(const Message& m) {
  if (m.too_large && state_ != State::kReady) throw ProtocolError("a message longer than a login");
  switch (state_) {
    case State::kPreLogin:
      if (m.type == PacketType::kPreLogin) return PreLogin(m);
      if (m.type == PacketType::kLogin7) return Login(m);
      throw ProtocolError("expected pre-login");
    case State::kLogin:
      if (m.type == PacketType::kLogin7) return Login(m);
      throw ProtocolError("expected login");
    case State::kReady:
      break;
  }
  if (m.too_large) {
    // Read to its end and dropped: the connection goes on.
    Trace("request larger than " + std::to_string(config_.part_bytes()) + " bytes refused");
    ByteWriter reply;
    WriteMessage(reply, kErrInsufficientMemory, 1, 17,
                 Text("There is insufficient memory to run this batch: the request is larger than the " +
                      std::to_string(config_.part_bytes()) + " bytes the server allows one request."));
    WriteDone(reply, kTokenDone, kDoneError, 0, 0, version_);
    channel_.Write(PacketType::kReply, reply.Data());
    return;
  }
  switch (m.type) {
    case PacketType::kSqlBatch:
      return Batch(m);
    case PacketType::kTransactionManager:
      return Transaction(m);
    case PacketType::kAttention:
      // The request it meant to cancel has already ended.
      return AcknowledgeAttention();
    case PacketType::kRpc:
      return Rpc(m);
    default:
      throw ProtocolError("unexpected message type " + std::to_string(static_cast<int>(m.type)));
  }
}

void Connection::PreLogin(const Message& m) {
  const tds::PreLogin p = ParsePreLogin(m.payload);
  Trace("pre-login, encryption " + (p.encryption ? std::to_string(*p.encryption) : std::string("none")));
  channel_.Write(PacketType::kReply, PreLoginReply(0x0B000000));
  state_ = State::kLogin;
}

void Connection::Refuse(const ByteWriter& tokens) {
  channel_.Write(PacketType::kReply, tokens.Data());
  closing_ = true;
}

void Connection::Login(const Message& m) {
  const Login7 login = ParseLogin7(m.payload);
  Trace("login user " + login.user_name.ToUtf8() + ", database " + login.database.ToUtf8() + ", app " +
        login.app_name.ToUtf8() + ", library " + login.library_name.ToUtf8() + ", from " + peer_);
  ByteWriter reply;
  auto fail = [&](std::int32_t number, std::uint8_t severity, const std::string& text) {
    WriteMessage(reply, number, 1, severity, Text::FromUtf8(text));
  };
  // A refused login is always logged: who tried, from where, with what.
  auto log_refusal = [&](const std::string& reason) {
    Log("login refused for user '" + login.user_name.ToUtf8() + "' from " + peer_ + " (app '" +
        login.app_name.ToUtf8() + "', database '" + login.database.ToUtf8() + "'): " + reason);
  };
  const std::uint32_t version = AgreedVersion(login.tds_version);
  version_ = version;
  const std::string user = login.user_name.ToUtf8();
  if (version == 0) {
    fail(kErrLoginFailed, 14, "The TDS version of the login is older than 7.1, which this server does not speak.");
  } else if (login.integrated_security) {
    fail(18452, 14, "Login failed. The login is from an untrusted domain and cannot be used with Integrated authentication.");
  } else if (!login.user_name.EqualsNoCase(Text(config_.user)) || !SameSecret(login.password, config_.password)) {
    // The same answer for an unknown user and a wrong password.
    fail(kErrLoginFailed, 14, "Login failed for user '" + user + "'.");
  }
  if (reply.Size() > 0) {
    WriteDone(reply, kTokenDone, kDoneError, 0, 0, version_);
    Trace("login refused");
    log_refusal(version == 0                  ? "TDS version older than 7.1"
                : login.integrated_security ? "integrated authentication"
                                            : "wrong user or password");
    return Refuse(reply);
  }
  Text database = login.database;
  if (database.IsEmpty()) {
    const auto names = sqlserver::ListDatabases(config_.dir);
    database = names.empty() ? Text("master") : names.front();
    for (const Text& n : names) {
      if (n.EqualsNoCase(Text("master"))) database = n;
    }
  }
  // The session is in place before it opens the database, so that Abort,
  // and the client's attention or its leaving, end a wait for a lock there.
  {
    auto session = std::make_unique<Session>(
        ServerIdentity{config_.dir, spid_, config_.part_bytes(), version, config_.lock_timeout_ms});
    std::lock_guard<std::mutex> lock(session_mutex_);
    session_ = std::move(session);
  }
  std::optional<ServerError> refused;
  std::atomic<bool> cancelled{false};
  bool broken = false;
  {
    AttentionWatcher watcher(channel_, *session_, cancelled);
    try {
      session_->Use(database);
    } catch (const automation::Error&) {
      refused = CurrentServerError();
    }
    watcher.Finish();
    pending_ = watcher.TakePending();
    broken = watcher.broken();
  }
  if (refused) {
    {
      std::lock_guard<std::mutex> lock(session_mutex_);
      session_.reset();
    }
    Trace("login database refused: " + refused->text.ToUtf8());
    log_refusal((broken ? "the client left while it waited: " : "cannot open the database: ") +
                refused->text.ToUtf8());
    if (broken) throw ProtocolError("the client broke off during the login");
    // A database held locked past the lock timeout, or a wait the client
    // cancelled, is the login's own error: the client can tell it from a
    // database that cannot be opened at all.
    if (refused->number == kErrLockTimeout || refused->number == kErrCancelled) {
      WriteMessage(reply, refused->number, refused->state, refused->severity, refused->text);
    } else {
      fail(kErrCannotOpenDatabase, 11,
           "Cannot open database \"" + database.ToUtf8() + "\" requested by the login. The login failed.");
    }
    fail(kErrLoginFailed, 14, "Login failed for user '" + user + "'.");
    WriteDone(reply, kTokenDone, kDoneError, 0, 0, version_);
    Refuse(reply);
    if (cancelled) AcknowledgeAttention();
    return;
  }
  if (broken) throw ProtocolError("the client broke off during the login");
  std::uint32_t packet = login.packet_size == 0 ? kDefaultPacketSize : login.packet_size;
  packet = std::clamp(packet, kMinPacketSize, kMaxPacketSize);
  WriteEnvChange(reply, kEnvDatabase, session_->database(), Text("master"));
  WriteMessage(reply, 5701, 2, 0, Text("Changed database context to '" + session_->database().ToUtf8() + "'."));
  WriteEnvChangeBytes(reply, kEnvCollation, kCollation, {});
  WriteEnvChange(reply, kEnvLanguage, Text("us_english"), Text());
  WriteMessage(reply, 5703, 1, 0, Text("Changed language setting to us_english."));
  WriteLoginAck(reply, version);
  WriteEnvChange(reply, kEnvPacketSize, Text(std::to_string(packet)), Text(std::to_string(packet)));
  WriteDone(reply, kTokenDone, kDoneFinal, 0, 0, version_);
  channel_.Write(PacketType::kReply, reply.Data());
  channel_.set_packet_size(packet);
  channel_.set_max_incoming(packet);
  channel_.set_max_message(static_cast<std::size_t>(config_.part_bytes()));
  state_ = State::kReady;
  // An attention that came as the open ended: it cancelled nothing.
  if (cancelled) AcknowledgeAttention();
}

void Connection::Batch(const Message& m) {
  const SqlBatch batch = ParseSqlBatch(m.payload, version_ >= kTds72);
  Trace("batch: " + batch.text.ToUtf8());
  RunRequest([&](ByteWriter& reply, const std::atomic<bool>& cancelled, const ReplyFlush& flush) {
    RunBatch(*session_, batch.text, reply, cancelled, flush);
  });
}

void Connection::Rpc(const Message& m) {
  const RpcRequest rpc = ParseRpcRequest(m.payload, version_ >= kTds72);
  if (config_.trace != nullptr) {
    std::string line = "rpc " + (rpc.procedure.IsEmpty() ? "id " + std::to_string(rpc.procedure_id)
                                                          : rpc.procedure.ToUtf8());
    for (const RpcParameter& p : rpc.parameters) {
      if (p.value.IsText()) line += "\n  " + p.value.AsText().ToUtf8();
    }
    Trace(line);
  }
  RunRequest([&](ByteWriter& reply, const std::atomic<bool>& cancelled, const ReplyFlush& flush) {
    RunRpc(*session_, prepared_, rpc, reply, cancelled, flush);
  });
}

void Connection::RunRequest(const std::function<void(ByteWriter&, const std::atomic<bool>&, const ReplyFlush&)>& run) {
  ByteWriter reply;
  std::atomic<bool> cancelled{false};
  bool broken = false;
  {
    AttentionWatcher watcher(channel_, *session_, cancelled);
    run(reply, cancelled, [this](ByteWriter& pending) { channel_.WriteSome(PacketType::kReply, pending); });
    watcher.Finish();
    pending_ = watcher.TakePending();
    broken = watcher.broken();
  }
  if (broken) throw ProtocolError("the client broke off during a request");
  if (!cancelled) {
    channel_.Write(PacketType::kReply, reply.Data());
    return;
  }
  // An attention is answered as the protocol has it: the interrupted reply
  // ends, as a message of its own (its last packet marked so), with a plain
  // DONE; the acknowledgement, a DONE with the attention bit, follows as a
  // separate message. A driver that waits for the acknowledgement in the
  // message after the reply (most do) would otherwise wait in vain, and one
  // that meets an error bit without an error before it reports an error of
  // its own instead of the cancel.
  Trace("cancelled");
  WriteDone(reply, kTokenDone, session_->transaction_count() > 0 ? kDoneInTransaction : kDoneFinal, 0, 0,
            version_);
  channel_.Write(PacketType::kReply, reply.Data());
  AcknowledgeAttention();
}

void Connection::AcknowledgeAttention() {
  ByteWriter acknowledgement;
  WriteDone(acknowledgement, kTokenDone, kDoneAttention, 0, 0, version_);
  channel_.Write(PacketType::kReply, acknowledgement.Data());
}

void Connection::Transaction(const Message& m) {
  const TransactionRequest request = ParseTransactionRequest(m.payload, version_ >= kTds72);
  Trace("transaction request " + std::to_string(request.raw_type) + (request.begin_new ? " and begin" : ""));
  ByteWriter reply;
  RunTransactionRequest(*session_, request, reply);
  channel_.Write(PacketType::kReply, reply.Data());
}

}  // namespace tds
