// The run's observer (run_observer.h): classifies each database operation
// of a run into a step, shows it as progress and writes it to the trace.
#include "run_observer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/text.h"
#include "json_line.h"

namespace cli {

namespace {

// Words of a statement: runs of characters other than blanks, '(' and ','.
// The display needs only the leading keywords and the name after them.
std::vector<std::string> Words(const std::string& sql) {
  // "insert into T (a, b)" becomes the words insert, into, T, (, a and b): an opening bracket is a
  // word of its own, while a closing one stays attached to its word, as in "b)".
  std::vector<std::string> words;
  std::string cur;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ',') {
      if (!cur.empty()) words.push_back(std::move(cur));
      // The move leaves cur in an unspecified state, so it is cleared before it is used again.
      cur.clear();
      if (c == '(') words.emplace_back("(");
      // Stops once there are more than eight words, so that a long column list is not split to its
      // end. cur is empty at this point, so nothing is added after the loop.
      if (words.size() > 8) break;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

bool Contains(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

// 1234 gives "1.23 s", 12.34 gives "12.3 ms".
std::string Millis(double ms) {
  char buf[32];
  if (ms >= 1000)
    std::snprintf(buf, sizeof buf, "%.2f s", ms / 1000);
  else
    std::snprintf(buf, sizeof buf, "%.1f ms", ms);
  return buf;
}

}  // namespace

// Opening, closing and the transaction calls are told by the operation alone, the rest by the
// statement's text. A statement that matches no case stays kOther.
Step ClassifyStep(ado::Operation op, const std::string& sql) {
  using K = Step::Kind;
  Step s;
  switch (op) {
    case ado::Operation::kOpen:
      s.kind = K::kOpen;
      return s;
    case ado::Operation::kBegin:
      s.kind = K::kBegin;
      return s;
    case ado::Operation::kCommit:
      s.kind = K::kCommit;
      return s;
    case ado::Operation::kRollback:
      s.kind = K::kRollback;
      return s;
    case ado::Operation::kClose:
      s.kind = K::kClose;
      return s;
    default:
      break;
  }
  const std::vector<std::string> w = Words(sql);
  // Empty past the last word, so the tests below need no length check.
  auto lw = [&](std::size_t i) {
    return i < w.size() ? automation::LowerAscii(w[i]) : std::string();
  };
  // The registry is looked for in the whole text and ahead of the general cases: an insert into
  // UA_ACCOUNT_SUB would otherwise count as a copy.
  const std::string lower = automation::LowerAscii(sql);
  if (lw(0) == "set") {
    s.kind = K::kSetting;
  } else if (Contains(lower, "ua_account_sub")) {
    s.kind = lw(0) == "insert"   ? K::kRegistryInsert
             : lw(0) == "update" ? K::kRegistryUpdate
                                 : K::kRegistryQuery;
    s.table = "UA_ACCOUNT_SUB";
  } else if (lw(0) == "alter" && lw(1) == "table") {
    s.table = w.size() > 2 ? w[2] : "";
    // In "alter table T enable trigger all" word 3, counted from 0, is "enable"; anything else
    // there counts as switching off.
    s.kind = lw(3) == "enable" ? K::kTriggersOn : K::kTriggersOff;
  } else if (lw(0) == "delete" && lw(1) == "from") {
    s.table = w.size() > 2 ? w[2] : "";
    s.kind = Contains(automation::LowerAscii(s.table), "n6workflow") ? K::kWorkflow : K::kPurge;
  } else if (lw(0) == "insert" && lw(1) == "into") {
    s.table = w.size() > 2 ? w[2] : "";
    s.kind = K::kCopy;
  } else if (lw(0) == "select") {
    // "select top 1 * from T with (nolock) where 1=2" lists T's columns;
    // "Select * FROM AccInformation ..." is the start check.
    for (std::size_t i = 1; i + 1 < w.size(); ++i) {
      // In the column query above, "from" is word 4 and T word 5, so both are among the words that
      // are kept.
      if (lw(i) == "from") {
        s.table = w[i + 1];
        break;
      }
    }
    // Any other select counts as a column list, one without a table name included.
    s.kind = automation::LowerAscii(s.table) == "accinformation" ? K::kStartCheck : K::kColumns;
  }
  return s;
}

std::string DescribeStep(const Step& step) {
  using K = Step::Kind;
  switch (step.kind) {
    case K::kOpen:
      return "opening the database";
    case K::kStartCheck:
      return "checking that HY was started in the previous year";
    case K::kSetting:
      return "connection settings";
    case K::kWorkflow:
      return "workflow table emptied";
    case K::kTriggersOff:
      return "triggers off " + step.table;
    case K::kTriggersOn:
      return "triggers on " + step.table;
    case K::kPurge:
      return "purge " + step.table;
    case K::kColumns:
      return "column list of " + step.table;
    case K::kCopy:
      return "copy " + step.table;
    case K::kRegistryQuery:
      return "registry: reading the new year's row";
    case K::kRegistryInsert:
      return "registry: new year's row added";
    case K::kRegistryUpdate:
      return "registry: HY closed in the previous year";
    case K::kBegin:
      return "begin transaction";
    case K::kCommit:
      return "commit";
    case K::kRollback:
      return "rollback";
    case K::kClose:
      return "closing the connection";
    case K::kOther:
      break;
  }
  return "statement";
}

RunObserver::RunObserver(Console& console, bool show_progress, const std::string& trace_path)
    : console_(console), show_progress_(show_progress) {
  // Without a path trace_ok_ stays true, so TraceOk() is false only for a trace that was asked for
  // and could not be opened or written.
  if (!trace_path.empty()) {
    trace_.open(trace_path, std::ios::out | std::ios::trunc | std::ios::binary);
    tracing_ = true;
    trace_ok_ = trace_.is_open();
  }
}

void RunObserver::OnStart(ado::Operation op, const automation::Text& /*database*/,
                          const automation::Text& sql) noexcept {
  if (!show_progress_ || !console_.Interactive()) return;
  // An exception that left this noexcept function would end the process, so a status that cannot
  // be shown is dropped.
  try {
    Step step = ClassifyStep(op, sql.ToUtf8());
    // The column query is the first half of a copy, so the status names the copy from the start.
    if (step.kind == Step::Kind::kColumns) step.kind = Step::Kind::kCopy;
    console_.Status(console_.Paint("  … ", kDim) + DescribeStep(step));
  } catch (...) {
  }
}

void RunObserver::OnOperation(const ado::OperationEvent& event) noexcept {
  try {
    // Counted before anything that can throw, so Operations() includes an event whose record
    // fails.
    ++seq_;
    // Masked before it is stored: the trace, the failures and the classification all use this
    // text.
    const std::string sql = ado::MaskSecrets(event.sql).ToUtf8();
    std::optional<std::string> error;
    if (event.error) error = ado::MaskSecrets(*event.error).ToUtf8();
    {
      nlohmann::ordered_json line;
      line["seq"] = seq_;
      line["db"] = event.database.ToUtf8();
      line["op"] = ado::OperationName(event.op);
      const bool has_sql =
          event.op == ado::Operation::kExecute || event.op == ado::Operation::kQuery;
      line["sql"] = has_sql ? nlohmann::ordered_json(sql) : nlohmann::ordered_json(nullptr);
      line["rows"] = event.rows;
      line["ms"] = std::round(event.ms * 1000) / 1000;
      line["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
      if (tracing_ && trace_ok_) {
        trace_ << JsonLine(line) << '\n';
        // Flushed line by line, so that the file holds the finished operations if the process ends
        // early. A failed write stops the trace file, not the run.
        trace_.flush();
        if (!trace_) trace_ok_ = false;
      }
      trace_lines_.push_back(std::move(line));
    }
    const Step step = ClassifyStep(event.op, sql);
    if (error) {
      failures_.push_back(FailedOperation{step, event.database.ToUtf8(),
                                          ado::OperationName(event.op), sql, *error});
      // The first failure is kept for good, while failed_commit_ holds the latest failed commit.
      if (!first_failure_) first_failure_ = failures_.back();
      if (event.op == ado::Operation::kCommit) failed_commit_ = failures_.back();
    }
    if (!error && event.op == ado::Operation::kCommit) committed_ = true;
    if (!error && step.kind == Step::Kind::kRegistryUpdate) registry_closed_ = event.rows;
    if (!error) {
      if (step.kind == Step::Kind::kCopy) {
        // The time includes the column query: 20 ms for the columns and 300 ms for the insert make
        // 320. A second copy into the same table replaces the first.
        copies_[step.table] = {event.rows, event.ms + column_query_ms_, true};
      } else if (step.kind == Step::Kind::kPurge) {
        purges_[step.table] = {event.rows, event.ms, true};
      }
    }
    // Must come before column_query_ms_ is changed below, since Show adds it to a copy's time
    // itself.
    Show(step, event);
    // Operations of other kinds leave the stored time alone, until the next copy takes it up.
    if (step.kind == Step::Kind::kColumns)
      column_query_ms_ = error ? 0 : event.ms;
    else if (step.kind == Step::Kind::kCopy)
      column_query_ms_ = 0;
  } catch (...) {
    // The display must never disturb the run.
  }
}

void RunObserver::Show(const Step& step, const ado::OperationEvent& event) {
  if (!show_progress_) return;
  using K = Step::Kind;
  const bool failed = event.error.has_value();
  switch (step.kind) {
    case K::kWorkflow:
    case K::kTriggersOff:
    case K::kTriggersOn:
    case K::kPurge:
    case K::kCopy:
    case K::kRegistryInsert:
    case K::kRegistryUpdate:
    case K::kCommit:
    case K::kRollback:
      break;
    default:
      if (!failed) return;  // not a step of its own; shown only when it fails
  }
  std::string text = failed ? console_.Paint("  ✗ ", kRed) : console_.Paint("  ✓ ", kGreen);
  // Wide enough for every step's name but those shown only on failure
  // ("checking that HY was started ..."); a longer one keeps two blanks.
  constexpr std::size_t kLabelWidth = 42;
  std::string label = DescribeStep(step);
  // "copy HY_MOMain" has 14 characters and is filled up to 42; a label of 41 becomes 43.
  label.resize(std::max(label.size() + 2, kLabelWidth), ' ');
  text += label;
  if (step.kind == K::kPurge || step.kind == K::kCopy || step.kind == K::kWorkflow ||
      step.kind == K::kRegistryInsert || step.kind == K::kRegistryUpdate) {
    // The blank after "row" makes it as wide as "rows", so that the numbers line up.
    std::string rows = Thousands(event.rows) + (event.rows == 1 ? " row " : " rows");
    if (rows.size() < 14) rows.insert(0, 14 - rows.size(), ' ');
    text += rows;
  } else {
    // Keeps the time in its column for steps without a row count.
    text += std::string(14, ' ');
  }
  double ms = event.ms + (step.kind == K::kCopy ? column_query_ms_ : 0);
  text += "  " + console_.Paint(Millis(ms), kDim);
  // The event still holds the message as it came, so it is masked here again before it is shown.
  if (failed) text += "  " + console_.Paint(ado::MaskSecrets(*event.error).ToUtf8(), kRed);
  console_.Line(text);
}

}  // namespace cli
