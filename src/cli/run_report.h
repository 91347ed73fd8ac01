// Internal to tqcli, for the `run` command's files: where a run's output
// goes (Report) and the text report that it prints there, section by
// section as the phases fill the result (TerminalReport).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

  void Print(const std::string& text);
  // Writes `result` on the real standard output.
  void Emit(const nlohmann::ordered_json& result);
  static std::string Json(const nlohmann::ordered_json& result);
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

  void Refusal(const std::string& message) const;
  void Recovery(const RunResult& r) const;
  // The forecast table, or the notes on why there is none. A run that a
  // batch confirmed leaves the table out: the batch's forecast showed it.
  void Forecast(const RunResult& r, const RunOptions& o) const;
  void CarriedBefore(const RunResult& r) const;
  void ConsentGiven(const RunResult& r) const;
  void Start(const RunResult& r, const RunOptions& o) const;
  void Outcome(const RunResult& r, const RunOptions& o) const;

  // Statements that failed in a committed run, which the component went
  // past: the data are carried, but what they were for did not happen.
  static std::vector<FailedOperation> Warnings(const RunResult& r);

 private:
  Report& out_;
  const Console& console_;
};

}  // namespace cli::detail
