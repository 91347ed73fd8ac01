// The run's observer: sees every database operation of the run (the
// connections opened inside the ado::ObserverScope around the component's
// call) and turns it into the progress display, the JSON-lines trace and
// the record of the first failing operation.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ado/observer.h"
#include "console.h"

namespace cli {

// What a statement of the run does, as the progress display names it.
struct Step {
  enum class Kind {
    kOpen,
    kStartCheck,
    kSetting,
    kWorkflow,
    kTriggersOff,
    kTriggersOn,
    kPurge,
    kColumns,
    kCopy,
    kRegistryQuery,
    kRegistryInsert,
    kRegistryUpdate,
    kBegin,
    kCommit,
    kRollback,
    kClose,
    kOther
  } kind = Kind::kOther;
  std::string table;  // the table the statement works on, when there is one
};

// Classifies one operation from its statement text.
Step ClassifyStep(ado::Operation op, const std::string& sql);
// "copy HY_MOMain", "triggers off PURBILLVOUCH", "commit", ...
std::string DescribeStep(const Step& step);

struct FailedOperation {
  Step step;
  std::string database;
  std::string operation;  // open, execute, ...
  std::string sql;
  std::string message;  // the server's message
};

struct TableWork {
  std::int64_t rows = 0;
  double ms = 0;
  bool done = false;
};

class RunObserver : public ado::Observer {
 public:
  // `trace_path` empty: no trace. `show_progress` false: silent.
  RunObserver(Console& console, bool show_progress, const std::string& trace_path);

  void OnStart(ado::Operation op, const automation::Text& database,
               const automation::Text& sql) noexcept override;
  void OnOperation(const ado::OperationEvent& event) noexcept override;

  const std::optional<FailedOperation>& FirstFailure() const { return first_failure_; }
  // Every failed operation, in order; the component handles some failures
  // itself and goes on (the registry update's), so a committed run may
  // have some.
  const std::vector<FailedOperation>& Failures() const { return failures_; }
  // A commit succeeded: unless the run was a dry run (whose commit rolls
  // back instead), the data were committed, whatever the run reports later.
  bool Committed() const { return committed_; }
  // A commit that was asked for and failed: the server refused it, or the
  // link went while it was on its way, so that whether it happened is not
  // known from here.
  const std::optional<FailedOperation>& FailedCommit() const { return failed_commit_; }
  // The rows the registry's update of the previous year changed, when that
  // update ran without an error.
  std::optional<std::int64_t> RegistryClosedRows() const { return registry_closed_; }
  const std::map<std::string, TableWork>& Copies() const { return copies_; }
  const std::map<std::string, TableWork>& Purges() const { return purges_; }
  std::int64_t Operations() const { return seq_; }
  // Every operation as its line of the trace file, kept whether or not a
  // trace file is written (the run's record holds them).
  const nlohmann::ordered_json& TraceLines() const { return trace_lines_; }
  bool TraceOk() const { return trace_ok_; }

 private:
  void Show(const Step& step, const ado::OperationEvent& event);

  Console& console_;
  bool show_progress_;
  std::ofstream trace_;
  bool tracing_ = false;
  bool trace_ok_ = true;
  std::int64_t seq_ = 0;
  nlohmann::ordered_json trace_lines_ = nlohmann::ordered_json::array();
  double column_query_ms_ = 0;  // folded into the next copy's time
  std::optional<FailedOperation> first_failure_;
  std::vector<FailedOperation> failures_;
  bool committed_ = false;
  std::optional<FailedOperation> failed_commit_;
  std::optional<std::int64_t> registry_closed_;
  std::map<std::string, TableWork> copies_;
  std::map<std::string, TableWork> purges_;
};

}  // namespace cli
