// The text report of a run and where it goes (run_report.h).
#include "run_report.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <vector>

#include "automation/registry.h"
#include "json_line.h"
#include "run_json.h"

namespace cli::detail {

namespace {

using automation::Text;
using json = nlohmann::ordered_json;

// Missing tables are noted while the loop runs, so their lines come before the summary. Tables
// with differing rows are collected into one line, such as "Replaced by table: A 3, B 5."; when no
// table differs that line is left out.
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

// One side's columns of the reconciliation's table: its rows and checksum.
std::string SideColumns(const Side& s) {
  // A side takes 30 bytes: 12 for the count, two spaces, 16 for the checksum. The heading in
  // ReconciliationTable repeats these widths, so the two must change together.
  return PadLeft(s.present ? Thousands(s.rows) : "missing", 12) + "  " +
         PadRight(s.present ? HexChecksum(s.checksum) : "-", 16);
}

std::string TriggersLine(const Console& console, const Reconciliation& r,
                         const std::string& new_db) {
  // Each table appends its text and a semicolon. The last semicolon is then taken off and a full
  // stop put in its place, as in "A 2 enabled; B 1 enabled.".
  std::string trig = "  Invoice triggers in " + new_db + ":";
  for (const auto& [table, n] : r.invoice_triggers)
    trig += " " + table + " " +
            (n > 0 ? std::to_string(n) + " enabled" : console.Paint("none enabled", kRed)) + ";";
  trig.pop_back();
  return trig + ".";
}

// Where a run stopped: the step, its table, the database.
std::string WhereFailed(const FailedOperation& f) {
  return DescribeStep(f.step) + (f.step.table.empty() ? "" : " (table " + f.step.table + ")") +
         ", database " + f.database;
}

std::string JoinNames(const std::vector<Text>& names) {
  std::string s;
  for (const Text& n : names) s += (s.empty() ? "" : ", ") + n.ToUtf8();
  return s;
}

}  // namespace

std::string PadRight(std::string s, std::size_t width) {
  // Text that is already as wide or wider is returned whole, never cut, so a long name pushes the
  // rest of its line to the right instead of losing letters.
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

std::string PadLeft(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// Written to stderr directly and not through a Report, so a refusal reaches standard error with or
// without --json.
void PrintRefusal(const Console& console, const std::string& message) {
  std::fprintf(stderr, "%s%s\n", console.Paint("carryforward: ", kBold).c_str(), message.c_str());
}

std::string ConsentGivenLine(const Console& console, const std::string& consent) {
  return console.Paint("Warning: ", kYellow) + consent + " (--yes given).";
}

Report::Report(bool json) : json_(json) {
  if (json_) {
    // The flush must come before the descriptors change, or text still buffered for the real
    // standard output would land on standard error. The real one is then kept under a new
    // descriptor, and descriptor 1 points to standard error until RestoreStdout undoes it.
    std::fflush(stdout);
    saved_stdout_ = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
  }
}

void Report::Print(const std::string& text) {
  // The stream is the same in both modes; under --json its descriptor leads to standard error. The
  // flush after each line keeps the report in step with other output written straight to the
  // descriptors.
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Report::Emit(const json& result) {
  // Without --json this does nothing, so callers need not test the mode. With it, the redirection
  // ends here for good: a Print after Emit would go to standard output behind the JSON, so the
  // report has to be complete first.
  if (!json_) return;
  RestoreStdout();
  std::cout << JsonLine(result) << std::endl;
}

// Nothing is written and no descriptor is changed here; the texts are only prepared, on a copy of
// the result. While the redirection stands, the descriptor handed back is the saved one, which
// RestoreStdout closes. What is returned therefore holds only until Emit or the destructor has
// run.
InterruptWatch::Leave Report::Leave(json result, const std::string& line, int status) const {
  result["error"] = line;
  result["ended"] = nullptr;
  result["interrupted"] = true;
  result["exit_code"] = status;
  return {line, json_ ? JsonLine(result) + "\n" : std::string(),
          saved_stdout_ >= 0 ? saved_stdout_ : STDOUT_FILENO, status};
}

void Report::RestoreStdout() {
  // Emit and the destructor both come here; the -1 set below makes the second call do nothing. It
  // is also the value of a report without --json, whose standard output was never moved.
  if (saved_stdout_ < 0) return;
  // Report text still buffered belongs to standard error, so it is flushed before descriptor 1
  // points to the real standard output again. Otherwise it would be mixed into the JSON.
  std::fflush(stdout);
  dup2(saved_stdout_, STDOUT_FILENO);
  close(saved_stdout_);
  saved_stdout_ = -1;
  // A write that failed so far went to standard error (a reader that went
  // away); whether the result reaches standard output is judged afresh.
  std::clearerr(stdout);
}

void TerminalReport::Refusal(const std::string& message) const { PrintRefusal(console_, message); }

void TerminalReport::Recovery(const RunResult& r) const {
  // Recovery may have found runs of both kinds, so the two lists are tested separately and both
  // lines can appear. A recovery that found nothing leaves both empty and prints nothing.
  if (!r.recovered) return;
  if (!r.recovered->rolled_back.empty())
    out_.Print("An interrupted earlier run was rolled back (" +
               JoinNames(r.recovered->rolled_back) + "); nothing of it remains.");
  if (!r.recovered->completed.empty())
    out_.Print("An interrupted earlier run had already committed; its leftover journals were "
               "cleared (" + JoinNames(r.recovered->completed) + ").");
}

void TerminalReport::Forecast(const RunResult& r, const RunOptions& o) const {
  // The pre-flight reads must have been stored by now: `before` is dereferenced without a test,
  // although the forecast inside it may be absent.
  const BeforeRun& before = *r.before;
  if (!before.forecast) {
    // An empty start date means that none was found; any other text here is one that could not be
    // read as a date, and it is quoted so that the user can find it.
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
  out_.Print(ConsentGivenLine(console_, r.consent));
}

void TerminalReport::Start(const RunResult& r, const RunOptions& o) const {
  if (!r.registered_library.empty())
    out_.Print("Registered the component's library " + r.registered_library + " in " +
               automation::RegistryFilePath() + ".");
  // The heading names the direction of the copy, from the previous year's database to the new
  // year's. The progress lines follow it, so it has to be printed before the component is called.
  out_.Print(std::string(o.dry_run ? "Dry run" : "Carry-forward") + " of account " + o.account +
             " into " + o.year + " (" + r.prev_db + " -> " + r.new_db + "):");
}

void TerminalReport::Outcome(const RunResult& r, const RunOptions& o) const {
  // The order goes from evidence to conclusion: log, tables, what became of the data, then the
  // statements that failed on the way. Notes and UncommittedVerdict dereference the observer, so
  // this may be called only for a run that has one.
  Notes(r, o);
  if (r.reconciliation_error)
    out_.Print("The reconciliation could not read the databases: " + *r.reconciliation_error);
  // A reconciliation without tables would give a heading over nothing and then claim that every
  // table matches, so it is passed over.
  if (r.reconciliation && !r.reconciliation->tables.empty()) Reconciled(r);
  Verdict(r, o);
  StatementWarnings(r);
}

// The component's message log, and what went wrong beside the run: the
// trace file, the component's call.
void TerminalReport::Notes(const RunResult& r, const RunOptions& o) const {
  out_.Print("");
  out_.Print("Message log: " + (r.message_log.empty() ? std::string("(empty)") : r.message_log));
  if (!r.observer->TraceOk())
    out_.Print("Warning: the trace file " + o.trace + " could not be written completely.");
  // After a commit the summary below names it.
  if (r.escaped && !r.committed)
    out_.Print(console_.Paint("The component's call failed: ", kRed) + *r.escaped);
}

// A line a carried table: both sides after a committed run; for a dry run
// the previous year beside the rows its copy wrote (the new year was
// rolled back), then the invoice triggers left enabled.
void TerminalReport::ReconciliationTable(const RunResult& r) const {
  const bool dry_run = r.dry_run;
  out_.Print("");
  out_.Print(dry_run ? "What the carry-forward would carry (" + r.prev_db + " -> " + r.new_db + "):"
                     : "Reconciliation (" + r.prev_db + " -> " + r.new_db + "):");
  // The widths are those of the lines below: 18 for the name, then 12, two spaces and 16 for each
  // side. A dry run leaves the second checksum's heading blank but keeps its width, so "match"
  // stays in its column.
  out_.Print("  " + PadRight("table", 18) + PadLeft("previous year", 12) + "  " +
             PadRight("checksum", 16) + PadLeft(dry_run ? "copied" : "new year", 12) + "  " +
             PadRight(dry_run ? "" : "checksum", 16) + "  match");
  for (const auto& t : r.reconciliation->tables) {
    std::string line = "  " + PadRight(t.table, 18) + SideColumns(t.previous_year);
    if (dry_run) {
      // Copied gives -1 for a table whose copy was not seen, shown as "-". A copy that wrote no
      // rows gives 0 and is shown as a count.
      const std::int64_t copied = r.Copied(t.table);
      line += PadLeft(copied < 0 ? "-" : Thousands(copied), 12) + "  " + PadRight("", 16);
    } else {
      line += SideColumns(t.new_year);
    }
    // In a dry run "yes" means that the previous year's table is present and as many rows were
    // copied as it holds; checksums are not compared. The painted word comes last on the line, so
    // colour codes cannot upset the padding.
    line += "  " + (r.Matches(t) ? console_.Paint("yes", kGreen) : console_.Paint("NO", kRed));
    out_.Print(line);
  }
  // The new year was rolled back in a dry run, so the state of its triggers would say nothing
  // about the run.
  if (!dry_run) out_.Print(TriggersLine(console_, *r.reconciliation, r.new_db));
}

// The reconciliation's table, the rows the invoice triggers wrote while
// the run worked, and whether every carried table matches.
void TerminalReport::Reconciled(const RunResult& r) const {
  ReconciliationTable(r);
  const BeforeRun& before = *r.before;
  // The difference needs both counts, before and after: 1,200 rows before and 1,203 after give 3
  // written. When either was not read the line is left out rather than taking the missing one as
  // zero.
  if (!r.dry_run && before.audit_rows && r.reconciliation->audit_rows) {
    const std::int64_t wrote = *r.reconciliation->audit_rows - *before.audit_rows;
    out_.Print("  Rows the invoice triggers wrote during the run: " + Thousands(wrote) +
               (wrote == 0 ? " (they were off while the run worked)." : "."));
  }
  // The list was filled by KeepReconciliation with the same Matches test that the table's last
  // column uses, so this line agrees with the column.
  out_.Print(r.differing.empty() ? console_.Paint("Every carried table matches.", kGreen)
                                 : console_.Paint("Some tables do not match.", kRed));
}

// What happened to the data: what was found out about a commit that
// failed, then whether the run was committed.
void TerminalReport::Verdict(const RunResult& r, const RunOptions& o) const {
  using S = RunResult::Settled;
  out_.Print("");
  // Any settled state other than kNo means that a commit failed and was looked into. Yellow marks
  // the one that turned out well; rolled back and unknown are red.
  if (r.settled != S::kNo)
    out_.Print(console_.Paint(SettledText(r), r.settled == S::kCommitted ? kYellow : kRed));
  const std::string differences = AfterRunProblems(r);
  // A commit whose outcome is unknown: neither committed nor unchanged can
  // be said.
  if (r.settled == S::kUnknown) return;
  // `committed` decides, not whether the component reported success: a run can fail after its
  // commit, and then the data have changed all the same.
  if (r.committed)
    CommittedVerdict(r, o, differences);
  else
    UncommittedVerdict(r, differences);
}

void TerminalReport::CommittedVerdict(const RunResult& r, const RunOptions& o,
                                      const std::string& differences) const {
  // Three cases: committed with problems found afterwards, committed cleanly, and committed
  // although the component then failed. WentThrough also holds for a commit that was only found on
  // a new connection, so such a run does not fall into the last case.
  if (r.WentThrough() && !differences.empty()) {
    out_.Print(console_.Paint("The carry-forward was committed, but ", kRed) + differences + ".");
  } else if (r.WentThrough()) {
    out_.Print(console_.Paint("The carry-forward was committed.", kGreen));
  } else {
    // The data were changed; the failure came after the commit.
    out_.Print(console_.Paint("The carry-forward WAS committed: ", kYellow) + r.new_db +
               " now holds the carried documents. What failed afterwards: " +
               (r.escaped ? *r.escaped : std::string("the component reported failure")) + ".");
  }
  // Reached only for a committed run, so an interrupt here was too late to stop it. With
  // --no-reconcile in the options, the sentence does not blame the interrupt for the absent
  // reconciliation.
  if (r.interrupted)
    out_.Print("The interrupt came after the commit had begun: the commit was completed" +
               std::string(o.no_reconcile ? "." : "; the reconciliation was left out."));
}

void TerminalReport::UncommittedVerdict(const RunResult& r, const std::string& differences) const {
  const auto& failure = r.observer->FirstFailure();
  // The interrupt is tested first because stopping the run can itself leave a failed operation.
  // That one is then named as the place where the run stopped, not as an error of the run.
  if (r.interrupted) {
    if (failure) out_.Print("Stopped at: " + WhereFailed(*failure));
    out_.Print(console_.Paint(InterruptedLine(true), kYellow));
  } else if (r.dry_run && r.ran_through) {
    // A dry run that ran through is rolled back by intent, so differences are reported but the
    // closing sentence stays the same.
    if (!differences.empty()) out_.Print(console_.Paint("Dry run: ", kRed) + differences + ".");
    out_.Print("Dry run: the whole run was rolled back. Nothing was changed.");
  } else if (r.ran_through) {
    out_.Print("The component reported success, but no commit was seen; nothing was changed.");
  } else {
    // The first failure is the one shown, since later ones may only follow from it. There may be
    // none, when the component failed without a failed statement; then only the closing sentence
    // is printed.
    if (failure) {
      out_.Print(console_.Paint("The run failed at: ", kRed) + WhereFailed(*failure));
      StatementLines(*failure);
    }
    out_.Print(r.dry_run ? "The dry run did not run through; nothing was changed."
                         : "The carry-forward was not committed; nothing was changed.");
  }
}

void TerminalReport::StatementWarnings(const RunResult& r) const {
  // Warnings returns nothing for a run that was neither committed nor a dry run that went through,
  // so a failure already shown by UncommittedVerdict is not repeated here.
  for (const FailedOperation& f : Warnings(r)) {
    out_.Print(console_.Paint("Warning: ", kYellow) + Consequence(f.step) + " (" +
               DescribeStep(f.step) + ", database " + f.database + ").");
    StatementLines(f);
  }
}

// The statement that failed, when it has a text, and the server's message.
void TerminalReport::StatementLines(const FailedOperation& f) const {
  if (!f.sql.empty()) out_.Print("  statement: " + f.sql);
  out_.Print("  server's message: " + f.message);
}

}  // namespace cli::detail
