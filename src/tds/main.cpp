// tqsqlserver: serves a server folder of the embedded server over TDS, so
// that SQL Server clients (FreeTDS, ODBC) can reach it.
//
//   TQSQLSERVER_PASSWORD=... tqsqlserver DIR [--listen HOST:PORT] [--user NAME]
//                            [--max-connections N] [--login-timeout SECONDS]
//                            [--max-memory SIZE] [--lock-timeout MS]
//
// Prints "listening on HOST:PORT" as its first line once it accepts
// connections; SIGTERM or SIGINT stops it (open transactions are rolled
// back, files closed).

#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <thread>

#include "automation/text.h"
#include "sqlserver/server.h"
#include "tds/memory.h"
#include "tds/server.h"
#include "usage/unknown_option.h"

namespace {

// "32M", "512K", "1G" or bytes; -1 when it is none of these (or too large
// to count).
std::int64_t ParseSize(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 12) return -1;
  const std::int64_t n = std::stoll(text.substr(0, digits));
  const std::string unit = text.substr(digits);
  int shift = 0;
  if (unit == "K" || unit == "KiB") {
    shift = 10;
  } else if (unit == "M" || unit == "MiB") {
    shift = 20;
  } else if (unit == "G" || unit == "GiB") {
    shift = 30;
  } else if (!unit.empty()) {
    return -1;
  }
  if (n > (std::numeric_limits<std::int64_t>::max() >> shift)) return -1;
  return n << shift;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Serves a server folder of the embedded server over TDS 7.4 (SQL Server's protocol)."};
  std::string dir;
  std::string listen = "127.0.0.1:0";
  std::string user = "sa";
  int max_connections = 64;
  int login_timeout = 30;
  std::int64_t lock_timeout = std::int64_t{sqlserver::kDefaultLockTimeoutSeconds} * 1000;
  std::string max_memory = "32M";
  bool trace = false;
  app.footer(
      "Environment: TQSQLSERVER_PASSWORD (required) the password of the login; it is never "
      "taken from the command line.\n"
      "Every refused login is written to standard error with the client's address, with or "
      "without --trace.\n"
      "Exit status: 0 stopped by SIGTERM or SIGINT, 1 cannot listen, 2 usage error (also: no "
      "password, no such folder, a --listen that is not HOST:PORT).");
  app.set_version_flag("--version", "tqsqlserver " TQ_VERSION, "print the program's version");
  app.add_option("DIR", dir, "the server folder (one <database>.db file per database)")->required();
  app.add_option("--listen", listen, "HOST:PORT to listen on; port 0 picks a free one")
      ->capture_default_str();
  app.add_option("--user", user, "the login name clients use")->capture_default_str();
  app.add_option("--max-connections", max_connections, "connections served at a time")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  app.add_option("--login-timeout", login_timeout,
                 "seconds from connecting by which a client must have logged in")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--lock-timeout", lock_timeout,
                 "milliseconds a session waits for another connection's lock on a database (the "
                 "embedded server waits in whole seconds), at the login too, until the client sets "
                 "its own with SET LOCK_TIMEOUT; -1 waits up to a day")
      ->check(CLI::Range(std::int64_t{-1}, std::int64_t{86400000}))
      ->capture_default_str();
  app.add_option("--max-memory", max_memory,
                 "what one session may hold (K, M, G: KiB, MiB, GiB): the engine's memory for its work; a "
                 "quarter of it bounds one value or row, one statement and one request; at least 4M")
      ->capture_default_str();
  app.add_flag("--trace", trace, "print every login, batch and transaction request on standard error");
  // Help and the version end with 0, every usage error with 2 (never the
  // parser's own codes).
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const std::string unknown = usage::FirstUnknownOption(app);
    if (unknown.empty())
      app.exit(e);
    else
      std::cerr << usage::UnknownOptionText("tqsqlserver", unknown);
    return 2;
  }

  const char* password = std::getenv("TQSQLSERVER_PASSWORD");
  if (password == nullptr || *password == '\0') {
    std::cerr << "tqsqlserver: set the password of the login in TQSQLSERVER_PASSWORD\n";
    return 2;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::cerr << "tqsqlserver: the server folder \"" << dir << "\" does not exist\n";
    return 2;
  }
  tds::ServerConfig config;
  config.max_session_memory = ParseSize(max_memory);
  if (config.max_session_memory < tds::kMinSessionMemory || config.max_session_memory > (std::int64_t{64} << 30)) {
    std::cerr << "tqsqlserver: --max-memory takes a size from 4M to 64G, such as 32M, not \"" << max_memory << "\"\n";
    return 2;
  }
  if (!tds::InstallMemoryBudgets()) {
    std::cerr << "tqsqlserver: the engine's memory budgets could not be installed\n";
    return 1;
  }
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon + 1 == listen.size()) {
    std::cerr << "tqsqlserver: --listen takes HOST:PORT, not \"" << listen << "\"\n";
    return 2;
  }
  config.host = listen.substr(0, colon);
  if (config.host.size() >= 2 && config.host.front() == '[' && config.host.back() == ']') {
    config.host = config.host.substr(1, config.host.size() - 2);
  }
  try {
    const int port = std::stoi(listen.substr(colon + 1));
    if (port < 0 || port > 65535) throw std::out_of_range("port");
    config.port = static_cast<std::uint16_t>(port);
  } catch (const std::exception&) {
    std::cerr << "tqsqlserver: \"" << listen.substr(colon + 1) << "\" is not a port\n";
    return 2;
  }
  config.dir = dir;
  config.user = user;
  config.password = automation::Text::FromUtf8(password).Units();
  config.max_connections = max_connections;
  config.login_timeout_ms = login_timeout * 1000;
  config.lock_timeout_ms = lock_timeout;
  if (trace) config.trace = &std::cerr;
  config.log = &std::cerr;
  if (!tds::IsLoopback(config.host)) {
    std::cerr << "tqsqlserver: warning: listening on " << config.host
              << ", beyond the loopback; the traffic (the password included) is not encrypted\n";
  }

  // The signals are taken by one thread with sigwait, never by a handler:
  // every other thread, the connections' included, has them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The sessions open the embedded server through the ADO provider
  // interface: its provider is registered once, for the whole process.
  sqlserver::RegisterProvider();
  tds::Server server(config);
  try {
    server.Start();
  } catch (const std::exception& e) {
    std::cerr << "tqsqlserver: " << e.what() << "\n";
    return 1;
  }
  std::cout << "listening on " << server.host() << ":" << server.port() << std::endl;
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.Stop();
  });
  server.Serve();
  // Serve also returns when accepting fails for good; the signal thread is
  // then woken by a signal of our own.
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  std::cerr << "tqsqlserver: stopped\n";
  return 0;
}
