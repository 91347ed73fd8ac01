// What Ctrl-C (SIGINT), a termination signal (SIGTERM) and a closed output
// (SIGPIPE) do to the program while it carries an account forward.
//
// The handlers only record the signal and wake a watcher thread; the
// watcher does what the moment of the run asks:
// - while nothing can have changed yet (checks, forecast, the question) or
//   while the outcome is settled and only reported, the program ends at
//   once with a message prepared for that moment;
// - while the component runs, the running statement is stopped
//   (ado::InterruptRunningStatements): the component takes its error path
//   and the program reports the interrupted run itself. A commit that has
//   begun completes.
// A second interrupt ends the program at once in every moment; the
// databases' journals roll an unfinished transaction back when they are
// next opened. SIGPIPE is ignored: a write to a closed output fails and the
// run goes on to its end.
#pragma once

#include <mutex>
#include <string>
#include <thread>

namespace cli {

// The exit status of a run that an interrupt stopped before it committed.
inline constexpr int kExitInterrupted = 130;

// The line the program prints for a run that an interrupt stopped before
// anything was changed; `began` tells whether its transaction had begun.
std::string InterruptedLine(bool began);

class InterruptWatch {
 public:
  // What the program writes when an interrupt ends it at once, and its
  // exit status.
  struct Leave {
    std::string message;  // to standard error
    std::string json;     // to `json_fd` when not empty
    int json_fd = -1;
    int status = kExitInterrupted;
  };

  // Installs the handlers and starts the watcher; until told otherwise, an
  // interrupt leaves with `leave`. SIGPIPE is ignored from now on, also
  // after the watch ends.
  explicit InterruptWatch(Leave leave);
  // Restores the SIGINT and SIGTERM handlers that were there before and
  // stops the watcher.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // From now on an interrupt ends the program at once with `leave`. Returns
  // true, and changes nothing, when an interrupt has already come while
  // statements were being stopped: the program reports that one itself.
  bool LeaveAtOnce(Leave leave);
  // From now on an interrupt stops the running statement and the program
  // goes on.
  void StopStatements();
  // An interrupt came while statements were to be stopped (or came before
  // and is stopping them now).
  bool Interrupted() const;

 private:
  void Watch();

  mutable std::mutex mutex_;  // held while an interrupt is acted upon
  bool stop_statements_ = false;
  bool interrupted_ = false;
  Leave leave_;
  std::thread watcher_;
};

}  // namespace cli
