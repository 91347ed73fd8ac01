// The listener: binds, accepts, runs each connection on its own thread
// (at most max_connections at a time) and stops them all on Stop.

#include "tds/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "connection.h"

namespace tds {

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr a4{};
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (::inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

struct Server::State {
  ServerConfig config;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  // A descriptor held in reserve: when the process has none left, it is
  // given up to accept the waiting client and close it at once, so the
  // client is turned away instead of waiting, and the listener does not
  // spin on a connection it cannot take.
  int reserve_fd = -1;
  std::string host;
  std::uint16_t port = 0;
  std::mutex mutex;
  bool stopping = false;
  struct Running {
    std::unique_ptr<Connection> connection;
    std::thread thread;
  };
  std::list<Running> connections;
  std::uint16_t next_spid = 51;  // session ids of user connections start above the system ones

  // Joins the connections that have ended. Called with `mutex` held.
  void Reap() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->connection->finished()) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
};

Server::Server(ServerConfig config) : state_(std::make_unique<State>()) {
  state_->config = std::move(config);
}

Server::~Server() {
  Stop();
  std::list<State::Running> left;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    left.swap(state_->connections);
  }
  for (auto& r : left) r.thread.join();
  if (state_->listen_fd >= 0) ::close(state_->listen_fd);
  if (state_->reserve_fd >= 0) ::close(state_->reserve_fd);
  for (int fd : state_->wake) {
    if (fd >= 0) ::close(fd);
  }
}

void Server::Start() {
  State& s = *state_;
  const std::string where = s.config.host + ":" + std::to_string(s.config.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(s.config.port);
  if (const int rc = ::getaddrinfo(s.config.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    throw std::runtime_error("cannot resolve " + where + ": " + ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  const int yes = 1;
  // Best effort: a restarted server may reuse a port in TIME_WAIT.
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("cannot listen on " + where + ": " + why);
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("getsockname: " + std::string(std::strerror(errno)));
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (bound.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&bound);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    s.port = ntohs(a->sin_port);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    s.port = ntohs(a->sin6_port);
  }
  s.host = text;
  if (::pipe2(s.wake, O_CLOEXEC) != 0) {
    ::close(fd);
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  }
  s.listen_fd = fd;
  s.reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // -1: only the backoff below
}

std::string Server::host() const { return state_->host; }
std::uint16_t Server::port() const { return state_->port; }

void Server::Serve() {
  State& s = *state_;
  while (true) {
    pollfd p[2] = {{s.listen_fd, POLLIN, 0}, {s.wake[0], POLLIN, 0}};
    const int rc = ::poll(p, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || p[1].revents != 0) break;
    const int fd = ::accept4(s.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) continue;  // the client gave up
      // Out of descriptors or memory: turn the waiting client away with the
      // reserve descriptor; failing that, pause (Stop still wakes it) rather
      // than poll the same client again at once.
      if (s.reserve_fd >= 0) {
        ::close(s.reserve_fd);
        const int refused = ::accept4(s.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) ::close(refused);
        s.reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (refused >= 0 && s.reserve_fd >= 0) continue;
      }
      pollfd wake{s.wake[0], POLLIN, 0};
      (void)::poll(&wake, 1, 100);  // the loop's own poll sees a wake-up
      continue;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.Reap();
    if (s.stopping || static_cast<int>(s.connections.size()) >= s.config.max_connections) {
      ::close(fd);  // turned away: the bound on connections
      continue;
    }
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // latency only
    auto connection = std::make_unique<Connection>(fd, s.config, s.next_spid);
    s.next_spid = static_cast<std::uint16_t>(s.next_spid >= 32000 ? 51 : s.next_spid + 1);
    Connection* c = connection.get();
    std::thread thread;
    try {
      thread = std::thread([c] { c->Run(); });
    } catch (const std::system_error&) {
      continue;  // no thread to serve it (out of resources): turned away, its socket closed
    }
    s.connections.push_back({std::move(connection), std::move(thread)});
  }
  // Stopping: end every connection and wait for each.
  std::list<State::Running> left;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
    for (auto& r : s.connections) r.connection->Abort();
    left.swap(s.connections);
  }
  for (auto& r : left) r.thread.join();
}

void Server::Stop() {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.stopping || s.wake[1] < 0) return;
  s.stopping = true;
  const char byte = 1;
  // One byte into an empty pipe cannot fail but for a closed pipe.
  [[maybe_unused]] const ssize_t n = ::write(s.wake[1], &byte, 1);
}

}  // namespace tds
