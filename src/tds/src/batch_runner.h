// The runner of one language batch or procedure text (RunBatch and
// RunProcedureText, batch.h): it plans the batch whole, then runs its steps
// one by one, answering the session statements itself and sending the rest
// to the embedded server, and writes every statement's tokens to the reply.
//
// Its members are defined one concern a file:
//   batch_runner.cpp     running the plan, the reply's DONEs, dispatch to
//                        the front end or the engine
//   batch_plan.cpp       the check of the whole batch and IF conditions
//   batch_control.cpp    USE, transactions, SET options
//   batch_values.cpp     SELECT of system values and literals
//   batch_variables.cpp  a procedure text's variables, EXEC of catalogue
//                        procedures
//   batch_results.cpp    result sets, streamed as the engine steps them
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ado/provider_interface.h"
#include "automation/text.h"
#include "automation/variant.h"
#include "batch.h"
#include "batch_pieces.h"
#include "session.h"
#include "tds/wire.h"
#include "tokens.h"

namespace tds {

// Raises automation::Error "unsupported Transact-SQL: <construct>", which
// the client gets as error 40517.
[[noreturn]] void Unsupported(const std::string& construct);

std::string Utf8(const std::u16string& s);

// A nullable column of ADO type `type` and size `size`, for the values the
// front end answers itself.
ado::ColumnInfo Column(std::int32_t type, std::int32_t size);

// The DONE commands of the statements that count rows.
inline constexpr std::uint16_t kCmdSelect = 0xC1;
inline constexpr std::uint16_t kCmdInsert = 0xC3;
inline constexpr std::uint16_t kCmdDelete = 0xC4;
inline constexpr std::uint16_t kCmdUpdate = 0xC5;

// A value the front end answers itself, with the column it is described by.
struct SystemValue {
  ado::ColumnInfo column;
  automation::Variant value;
};

class BatchRunner {
 public:
  // `variables` are a procedure text's parameters (RunProcedureText), or
  // null for a language batch. Every reference is kept for the runner's
  // life.
  BatchRunner(Session& session, ByteWriter& reply, const std::atomic<bool>& cancelled, const ReplyFlush& flush,
              std::vector<ado::Parameter>* variables = nullptr)
      : s_(session), reply_(reply), cancelled_(cancelled), flush_(flush), variables_(variables) {}

  // True once a statement of the text failed.
  bool failed() const { return failed_; }

  // Runs `batch` as batch.h says of RunBatch (and, with variables, of
  // RunProcedureText).
  void Run(const automation::Text& batch);

 private:
  // One step of a batch: a statement, or an IF's condition with the
  // statement of each branch (indexes into the batch's statements).
  struct Step {
    std::size_t body = std::string::npos;       // the statement, or the IF's branch
    std::size_t condition = std::string::npos;  // the "IF <condition>" statement
    std::size_t otherwise = std::string::npos;  // the ELSE branch
  };

  // The engine for one statement: a procedure's variables are bound to it
  // while this lives, and unbound after.
  class BoundEngine {
   public:
    BoundEngine(Session& session, const std::vector<ado::Parameter>* variables)
        : engine_(session.engine()), bound_(variables != nullptr && !variables->empty()) {
      if (bound_) engine_.BindParameters(*variables);
    }
    ~BoundEngine() {
      if (!bound_) return;
      try {
        engine_.BindParameters({});
      } catch (...) {  // unbinding holds nothing that can fail
      }
    }
    BoundEngine(const BoundEngine&) = delete;
    BoundEngine& operator=(const BoundEngine&) = delete;
    ado::ProviderSession* operator->() { return &engine_; }

   private:
    ado::ProviderSession& engine_;
    bool bound_;
  };

  // ---- batch_runner.cpp: the reply and dispatch
  std::uint16_t InTransaction() const { return s_.transaction_count() > 0 ? kDoneInTransaction : 0; }
  // Where the reply stands, counting what has been sent.
  std::size_t Position() const { return flushed_ + reply_.Size(); }
  void Flush();
  void Done(std::uint16_t status, std::uint16_t command, std::uint64_t rows);
  void Statement(const automation::Text& statement);
  void Dispatch(const automation::Text& statement);
  void Engine(const automation::Text& statement, const std::u16string& first);
  // A bare word as written (the piece keeps it lower-cased).
  std::u16string OriginalWord(const Piece& p) const { return current_.substr(p.begin, p.end - p.begin); }

  // ---- batch_plan.cpp: the check of the whole batch, conditions
  static std::vector<Step> Plan(const std::vector<automation::Text>& statements);
  static void RefuseForm(const std::vector<Piece>& p);
  static bool TransactionCountCondition(const std::vector<Piece>& p);
  static void ConditionForm(const std::vector<Piece>& p);
  bool Condition(const automation::Text& statement, bool* holds);

  // ---- batch_control.cpp: USE, transactions, SET
  void Use(const std::vector<Piece>& p);
  void BeginTransaction(const std::vector<Piece>& p);
  void EndTransaction(const std::vector<Piece>& p, bool commit);
  void Set(const std::vector<Piece>& p, const automation::Text& statement);

  // ---- batch_values.cpp: SELECT of system values
  bool SelectSystemValues(const std::vector<Piece>& p);
  SystemValue SelectedValue(const std::vector<Piece>& p, std::size_t* k) const;

  // ---- batch_variables.cpp: variables, EXEC of catalogue procedures
  void ExecCatalogProcedure(const std::vector<Piece>& p);
  void Assign(const std::vector<Piece>& p);
  void AssignVariable(const std::u16string& name, const automation::Variant& v);
  ado::Parameter& Variable(const std::u16string& name);

  // ---- batch_results.cpp: result sets
  void StreamQuery(const automation::Text& statement);
  void Result(const ado::ResultSet& result);

  std::u16string current_;  // the statement being dispatched
  Session& s_;
  ByteWriter& reply_;
  const std::atomic<bool>& cancelled_;
  const ReplyFlush& flush_;
  std::vector<ado::Parameter>* variables_;  // a procedure's (RunProcedureText), else null
  bool failed_ = false;
  std::size_t flushed_ = 0;  // bytes of the reply already sent
  std::size_t last_done_ = std::string::npos;  // offset of the last DONE's status, counting those sent
  std::uint16_t last_status_ = 0;
};

}  // namespace tds
