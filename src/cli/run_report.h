// Internal to tqcli, for the `run` command's files (and the batch's, which
// shares its lines and columns): where a run's output goes (Report) and the
// text report that it prints there, section by section as the phases fill
// the result (TerminalReport).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "console.h"
#include "interrupt.h"
#include "run_command.h"
#include "run_result.h"

namespace cli::detail {

// Standard output for the human-readable report. With --json the report
// goes to standard error and standard output carries the JSON alone.
class Report {
 public:
  explicit Report(bool json);
  ~Report() { RestoreStdout(); }
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Writes `text` and a line feed, flushed (the report is read as it goes).
  void Print(const std::string& text);
  // Writes `result` on the real standard output.
  void Emit(const nlohmann::ordered_json& result);
  // What an interrupt that ends the program at once writes: `line`, and
  // `result` completed by it on the real standard output under --json.
  InterruptWatch::Leave Leave(nlohmann::ordered_json result, const std::string& line,
                              int status) const;

 private:
  void RestoreStdout();
  bool json_;
  int saved_stdout_ = -1;
};

// Prints a result in sections, as the phases fill it: what recovery did
// and the forecast before the question, the heading before the progress,
// the outcome at the end.
class TerminalReport {
 public:
  TerminalReport(Report& out, const Console& console) : out_(out), console_(console) {}

  // Why the run did not go ahead, on standard error (PrintRefusal).
  void Refusal(const std::string& message) const;
  // What the recovery of an interrupted earlier run did, when it did.
  void Recovery(const RunResult& r) const;
  // The forecast table, or the notes on why there is none. A run that a
  // batch confirmed leaves the table out: the batch's forecast showed it.
  void Forecast(const RunResult& r, const RunOptions& o) const;
  // The warning that the account was carried into this database before.
  void CarriedBefore(const RunResult& r) const;
  // The warning that --yes gave the consent the run asks for.
  void ConsentGiven(const RunResult& r) const;
  // The library registered for the run, if any, and the heading of the
  // progress lines.
  void Start(const RunResult& r, const RunOptions& o) const;
  // After the run: the message log, the reconciliation, what happened to
  // the data, and the statements that failed in a run that went through.
  void Outcome(const RunResult& r, const RunOptions& o) const;

 private:
  void Notes(const RunResult& r, const RunOptions& o) const;
  void ReconciliationTable(const RunResult& r) const;
  void Reconciled(const RunResult& r) const;
  void Verdict(const RunResult& r, const RunOptions& o) const;
  void CommittedVerdict(const RunResult& r, const RunOptions& o,
                        const std::string& differences) const;
  void UncommittedVerdict(const RunResult& r, const std::string& differences) const;
  void StatementWarnings(const RunResult& r) const;
  void StatementLines(const FailedOperation& f) const;

  Report& out_;
  const Console& console_;
};

// `s` padded with spaces to `width` bytes: on the right for a column read
// from the left, on the left for one of counts. Table names and counts are
// ASCII, so bytes are letters.
std::string PadRight(std::string s, std::size_t width);
std::string PadLeft(std::string s, std::size_t width);

// A refusal as the program says it on standard error: its name in bold,
// then `message`.
void PrintRefusal(const Console& console, const std::string& message);

// The warning that --yes gave the consent that `consent` says the run asks
// for.
std::string ConsentGivenLine(const Console& console, const std::string& consent);

}  // namespace cli::detail
