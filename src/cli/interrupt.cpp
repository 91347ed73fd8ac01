// The program's signal handling during a run: the handlers, the watcher thread
// and what each moment of the run makes of an interrupt (interrupt.h).
#include "interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "ado/interrupt.h"
#include "suite/suite.h"

namespace cli {
namespace {

// The handlers' state is the process's: one watch at a time.
int g_wake[2] = {-1, -1};  // the self-pipe: the handler writes, the watcher reads
std::atomic<int> g_signals{0};
struct sigaction g_old_int, g_old_term;

constexpr int kRepeatStopMs = 100;

constexpr char kStopping[] =
    "\ncarryforward: interrupted: stopping the run (interrupt again to end at once).\n";
constexpr char kAgain[] =
    "\ncarryforward: interrupted again: stopped at once. A transaction that had not committed "
    "is rolled back when the databases are next opened.\n";

// write(2) until done; async-signal-safe. What cannot be written (a closed
// output) is given up: the program is ending.
void WriteAll(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void OnSignal(int) {
  const int saved_errno = errno;
  if (g_signals.fetch_add(1) > 0) {
    WriteAll(STDERR_FILENO, kAgain, sizeof kAgain - 1);
    _exit(kExitInterrupted);
  }
  // Statements see the interrupt at once; the watcher stops the running one
  // and decides the rest.
  ado::RequestInterrupt();
  const char wake = 1;
  WriteAll(g_wake[1], &wake, 1);
  errno = saved_errno;
}

}  // namespace

std::string InterruptedLine(bool ran) {
  return ran ? "Interrupted: the carry-forward was stopped and rolled back; nothing was changed."
             : "Interrupted: the carry-forward did not begin; nothing was changed.";
}

InterruptWatch::InterruptWatch(Leave leave) : leave_(std::move(leave)) {
  if (pipe2(g_wake, O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
  g_signals.store(0);
  ado::ClearInterrupt();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls: the interrupt reaches the work through the watcher,
  // never as a failed read or write somewhere in the program.
  action.sa_flags = SA_RESTART;
  if (g_wake[0] >= 0) {
    watcher_ = std::thread([this] { Watch(); });
    sigaction(SIGINT, &action, &g_old_int);
    sigaction(SIGTERM, &action, &g_old_term);
  }
  // For the rest of the program: what it writes after the run (its last
  // lines, the JSON) must not kill it either.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

InterruptWatch::~InterruptWatch() {
  if (watcher_.joinable()) {
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTERM, &g_old_term, nullptr);
    const char stop = 0;
    WriteAll(g_wake[1], &stop, 1);
    watcher_.join();
  }
  for (int& fd : g_wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

bool InterruptWatch::LeaveAtOnce(Leave leave) {
  std::lock_guard lock(mutex_);
  // The handler marks the interrupt for the statements before the watcher
  // wakes: a run that it stopped is an interrupted run even when the
  // watcher (on a loaded machine) has not yet seen the signal.
  if (ado::InterruptRequested()) interrupted_ = true;
  if (interrupted_) return true;
  stop_statements_ = false;
  leave_ = std::move(leave);
  return false;
}

void InterruptWatch::StopStatements() {
  std::lock_guard lock(mutex_);
  stop_statements_ = true;
}

bool InterruptWatch::Interrupted() const {
  std::lock_guard lock(mutex_);
  return interrupted_;
}

void InterruptWatch::Watch() {
  for (;;) {
    // Once interrupted, the stop is asked again now and then while
    // statements are to be stopped: a driver's cancel reaches only a
    // statement it has already sent to the server.
    pollfd wake{g_wake[0], POLLIN, 0};
    const int ready = poll(&wake, 1, Interrupted() ? kRepeatStopMs : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      std::lock_guard lock(mutex_);
      if (stop_statements_) ado::InterruptRunningStatements();
      continue;
    }
    char byte = 0;
    const ssize_t n = read(g_wake[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) return;
    std::lock_guard lock(mutex_);
    if (interrupted_) continue;  // already taken as the run's end (LeaveAtOnce)
    if (!stop_statements_) {
      // The mutex stays held: the program cannot move on into its
      // transaction while it ends here.
      const std::string message = (isatty(STDERR_FILENO) == 1 ? "\n" : "") + leave_.message + "\n";
      WriteAll(STDERR_FILENO, message.data(), message.size());
      if (!leave_.json.empty() && leave_.json_fd >= 0)
        WriteAll(leave_.json_fd, leave_.json.data(), leave_.json.size());
      _exit(leave_.status);
    }
    interrupted_ = true;
    WriteAll(STDERR_FILENO, kStopping, sizeof kStopping - 1);
    // Boxes shown from now on (the component's error path) do not wait.
    suite::SetUnattended(true);
    ado::InterruptRunningStatements();
  }
}

}  // namespace cli
