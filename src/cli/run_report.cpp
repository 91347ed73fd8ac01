// The text report of a run and where it goes (run_report.h).
#include "run_report.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "automation/registry.h"

namespace cli::detail {

namespace {

using automation::Text;
using json = nlohmann::ordered_json;

std::string PadRight(std::string s, std::size_t width) {
  // Table names are ASCII; pad by bytes.
  if (s.size() < width) s.resize(width, ' ');
  return s;
}
std::string PadLeft(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

void PrintForecast(Report& out, const PurgeForecast& f, const std::string& new_db, bool dry_run) {
  const char* will = dry_run ? "would" : "will";
  out.Print(
      std::string("Before the carry-forward: the purge ") + will + " delete " + Thousands(f.rows) +
      " rows in " + new_db + "; " + Thousands(f.differing) +
      " of them are not the same as a previous-year row (documents already entered in the new "
      "year, which the carry-forward " +
      will + " replace).");
  std::string per_table;
  for (const auto& t : f.tables) {
    if (!t.present)
      out.Print("  Note: table " + t.table + " does not exist in " + new_db + ".");
    else if (t.differing)
      per_table += (per_table.empty() ? "" : ", ") + t.table + " " + Thousands(t.differing);
  }
  if (!per_table.empty()) out.Print("  Replaced by table: " + per_table + ".");
}

void PrintReconciliation(Report& out, const Console& console, const Reconciliation& r,
                         const RunObserver& observer, bool dry_run, const std::string& prev_db,
                         const std::string& new_db) {
  out.Print("");
  out.Print(dry_run ? "What the carry-forward would carry (" + prev_db + " -> " + new_db + "):"
                    : "Reconciliation (" + prev_db + " -> " + new_db + "):");
  out.Print("  " + PadRight("table", 18) + PadLeft("previous year", 12) + "  " +
            PadRight("checksum", 16) + PadLeft(dry_run ? "copied" : "new year", 12) + "  " +
            PadRight(dry_run ? "" : "checksum", 16) + "  match");
  for (const auto& t : r.tables) {
    std::string line = "  " + PadRight(t.table, 18);
    line +=
        PadLeft(t.previous_year.present ? Thousands(t.previous_year.rows) : "missing", 12) + "  ";
    line += PadRight(t.previous_year.present ? HexChecksum(t.previous_year.checksum) : "-", 16);
    bool match = t.match;
    if (dry_run) {
      auto it = observer.Copies().find(t.table);
      std::int64_t copied = it == observer.Copies().end() ? -1 : it->second.rows;
      line += PadLeft(copied < 0 ? "-" : Thousands(copied), 12) + "  " + PadRight("", 16);
      match = t.previous_year.present && copied == t.previous_year.rows;
    } else {
      line += PadLeft(t.new_year.present ? Thousands(t.new_year.rows) : "missing", 12) + "  ";
      line += PadRight(t.new_year.present ? HexChecksum(t.new_year.checksum) : "-", 16);
    }
    line += "  " + (match ? console.Paint("yes", kGreen) : console.Paint("NO", kRed));
    out.Print(line);
  }
  if (!dry_run) {
    std::string trig = "  Invoice triggers in " + new_db + ":";
    for (const auto& [table, n] : r.invoice_triggers)
      trig += " " + table + " " +
              (n > 0 ? std::to_string(n) + " enabled" : console.Paint("none enabled", kRed)) + ";";
    trig.pop_back();
    out.Print(trig + ".");
  }
}

std::string JoinNames(const std::vector<Text>& names) {
  std::string s;
  for (const Text& n : names) s += (s.empty() ? "" : ", ") + n.ToUtf8();
  return s;
}

}  // namespace

Report::Report(bool json) : json_(json) {
  if (json_) {
    std::fflush(stdout);
    saved_stdout_ = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
  }
}

void Report::Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Report::Emit(const json& result) {
  if (!json_) return;
  RestoreStdout();
  std::cout << Json(result) << std::endl;
}

std::string Report::Json(const json& result) {
  return result.dump(2, ' ', false, json::error_handler_t::replace);
}

InterruptWatch::Leave Report::Leave(json result, const std::string& line, int status) const {
  result["error"] = line;
  result["ended"] = nullptr;
  result["interrupted"] = true;
  result["exit_code"] = status;
  return {line, json_ ? Json(result) + "\n" : std::string(),
          saved_stdout_ >= 0 ? saved_stdout_ : STDOUT_FILENO, status};
}

void Report::RestoreStdout() {
  if (saved_stdout_ < 0) return;
  std::fflush(stdout);
  dup2(saved_stdout_, STDOUT_FILENO);
  close(saved_stdout_);
  saved_stdout_ = -1;
  // A write that failed so far went to standard error (a reader that went
  // away); whether the result reaches standard output is judged afresh.
  std::clearerr(stdout);
}

void TerminalReport::Refusal(const std::string& message) const {
  std::fprintf(stderr, "%s%s\n", console_.Paint("carryforward: ", kBold).c_str(),
               message.c_str());
}

void TerminalReport::Recovery(const RunResult& r) const {
  if (!r.recovered) return;
  if (!r.recovered->rolled_back.empty())
    out_.Print("An interrupted earlier run was rolled back (" +
               JoinNames(r.recovered->rolled_back) + "); nothing of it remains.");
  if (!r.recovered->completed.empty())
    out_.Print("An interrupted earlier run had already committed; its leftover journals were "
               "cleared (" + JoinNames(r.recovered->completed) + ").");
}

void TerminalReport::Forecast(const RunResult& r, const RunOptions& o) const {
  const BeforeRun& before = *r.before;
  if (!before.forecast) {
    if (!before.hy_started)
      out_.Print("Note: HY was not started in " + r.prev_db +
                 (before.hy_start.empty() ? " (AccInformation holds no start date dHYPeriodDate)"
                                          : " (its start date '" + before.hy_start +
                                                "' in AccInformation is not a date)") +
                 "; the carry-forward will refuse to run.");
    for (const auto& m : before.missing)
      out_.Print("Note: table " + m.table + " does not exist in " +
                 (m.previous_year ? r.prev_db : r.new_db) + "; the carry-forward will fail.");
    return;
  }
  if (!o.confirmed) PrintForecast(out_, *before.forecast, r.new_db, r.dry_run);
}

void TerminalReport::CarriedBefore(const RunResult& r) const {
  if (r.carried_before.empty()) return;
  out_.Print(console_.Paint("Warning: ", kYellow) + r.carried_before);
}

void TerminalReport::ConsentGiven(const RunResult& r) const {
  out_.Print(console_.Paint("Warning: ", kYellow) + r.consent + " (--yes given).");
}

void TerminalReport::Start(const RunResult& r, const RunOptions& o) const {
  if (!r.registered_library.empty())
    out_.Print("Registered the component's library " + r.registered_library + " in " +
               automation::RegistryFilePath() + ".");
  out_.Print(std::string(o.dry_run ? "Dry run" : "Carry-forward") + " of account " + o.account +
             " into " + o.year + " (" + r.prev_db + " -> " + r.new_db + "):");
}

void TerminalReport::Outcome(const RunResult& r, const RunOptions& o) const {
  const RunObserver& observer = *r.observer;
  out_.Print("");
  out_.Print("Message log: " + (r.message_log.empty() ? std::string("(empty)") : r.message_log));
  if (!observer.TraceOk())
    out_.Print("Warning: the trace file " + o.trace + " could not be written completely.");
  // After a commit the summary below names it.
  if (r.escaped && !r.committed)
    out_.Print(console_.Paint("The component's call failed: ", kRed) + *r.escaped);

  if (r.reconciliation_error)
    out_.Print("The reconciliation could not read the databases: " + *r.reconciliation_error);
  if (r.reconciliation && !r.reconciliation->tables.empty()) {
    PrintReconciliation(out_, console_, *r.reconciliation, observer, r.dry_run, r.prev_db,
                        r.new_db);
    const BeforeRun& before = *r.before;
    if (!r.dry_run && before.audit_rows && r.reconciliation->audit_rows) {
      const std::int64_t wrote = *r.reconciliation->audit_rows - *before.audit_rows;
      out_.Print("  Rows the invoice triggers wrote during the run: " + Thousands(wrote) +
                 (wrote == 0 ? " (they were off while the run worked)." : "."));
    }
    out_.Print(r.differing.empty() ? console_.Paint("Every carried table matches.", kGreen)
                                   : console_.Paint("Some tables do not match.", kRed));
  }

  out_.Print("");
  using S = RunResult::Settled;
  if (r.settled != S::kNo)
    out_.Print(console_.Paint(SettledText(r), r.settled == S::kCommitted ? kYellow : kRed));
  const std::string differences = AfterRunProblems(r);
  if (r.settled == S::kUnknown) {
    // Neither committed nor unchanged can be said.
  } else if (r.committed) {
    if (r.WentThrough() && !differences.empty()) {
      out_.Print(console_.Paint("The carry-forward was committed, but ", kRed) + differences +
                 ".");
    } else if (r.WentThrough()) {
      out_.Print(console_.Paint("The carry-forward was committed.", kGreen));
    } else {
      // The data were changed; the failure came after the commit.
      out_.Print(console_.Paint("The carry-forward WAS committed: ", kYellow) + r.new_db +
                 " now holds the carried documents. What failed afterwards: " +
                 (r.escaped ? *r.escaped : std::string("the component reported failure")) + ".");
    }
    if (r.interrupted)
      out_.Print("The interrupt came after the commit had begun: the commit was completed" +
                 std::string(o.no_reconcile ? "." : "; the reconciliation was left out."));
  } else if (r.interrupted) {
    if (const auto& f = observer.FirstFailure()) {
      out_.Print("Stopped at: " + DescribeStep(f->step) +
                 (f->step.table.empty() ? "" : " (table " + f->step.table + ")") +
                 ", database " + f->database);
    }
    out_.Print(console_.Paint(InterruptedLine(true), kYellow));
  } else if (r.dry_run && r.ran_through) {
    if (!differences.empty()) out_.Print(console_.Paint("Dry run: ", kRed) + differences + ".");
    out_.Print("Dry run: the whole run was rolled back. Nothing was changed.");
  } else if (r.ran_through) {
    out_.Print("The component reported success, but no commit was seen; nothing was changed.");
  } else {
    if (const auto& f = observer.FirstFailure()) {
      out_.Print(console_.Paint("The run failed at: ", kRed) + DescribeStep(f->step) +
                 (f->step.table.empty() ? "" : " (table " + f->step.table + ")") +
                 ", database " + f->database);
      if (!f->sql.empty()) out_.Print("  statement: " + f->sql);
      out_.Print("  server's message: " + f->message);
    }
    out_.Print(r.dry_run ? "The dry run did not run through; nothing was changed."
                         : "The carry-forward was not committed; nothing was changed.");
  }
  for (const FailedOperation& f : Warnings(r)) {
    out_.Print(console_.Paint("Warning: ", kYellow) + Consequence(f.step) + " (" +
               DescribeStep(f.step) + ", database " + f.database + ").");
    if (!f.sql.empty()) out_.Print("  statement: " + f.sql);
    out_.Print("  server's message: " + f.message);
  }
}

std::vector<FailedOperation> TerminalReport::Warnings(const RunResult& r) {
  if (!(r.committed || (r.dry_run && r.ran_through))) return {};
  std::vector<FailedOperation> out;
  for (const FailedOperation& f : r.observer->Failures()) {
    // A failed commit that was found to have committed, and what came
    // after it on the lost connection, are told by SettledText.
    if (r.settled == RunResult::Settled::kCommitted &&
        (f.step.kind == Step::Kind::kCommit || f.step.kind == Step::Kind::kRollback))
      continue;
    out.push_back(f);
  }
  return out;
}

}  // namespace cli::detail
