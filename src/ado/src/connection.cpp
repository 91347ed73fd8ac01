// Connection: one provider session, its transaction, and the reports of
// every operation to the connection's observer.
#include <chrono>
#include <exception>
#include <type_traits>
#include <utility>

#include "ado/ado.h"
#include "ado/interrupt.h"
#include "ado/observer.h"
#include "automation/error.h"
#include "open_sessions.h"

namespace ado {
namespace {

using automation::Error;
using automation::Raise;

// The descriptions that ADO gives for transaction calls out of order.
constexpr const char* kNoTransaction = "No transaction is active.";
constexpr const char* kTransactionExists = "Only one transaction can be active on this session.";

std::int64_t RowsOf(std::int64_t affected) { return affected; }
std::int64_t RowsOf(const ResultSet& result) {
  return static_cast<std::int64_t>(result.rows.size());
}

// Statements and commits that have not begun when an interrupt was asked
// for do not begin; the caller's error path rolls back.
void RefuseWhenInterrupted() {
  if (InterruptRequested()) RaiseInterrupted();
}

}  // namespace

Connection::Connection() = default;

Connection::~Connection() {
  if (!session_) return;
  try {
    Close();
  } catch (...) {  // a destructor never throws; the observer saw the failure
  }
}

template <class F>
auto Connection::Observe(Operation op, const Text& sql, F&& body) {
  const bool is_statement = op == Operation::kExecute || op == Operation::kQuery;
  const std::shared_ptr<Observer> observer = observer_ ? observer_->Get() : nullptr;
  Text shown_sql = is_statement ? MaskSecrets(sql) : Text();
  if (observer && is_statement) observer->OnStart(op, Catalog(), shown_sql);
  const auto start = std::chrono::steady_clock::now();

  auto report = [&](std::int64_t rows, std::optional<Text> error) {
    if (!observer) return;
    OperationEvent event;
    event.op = op;
    event.database = Catalog();
    event.sql = shown_sql;
    event.rows = rows;
    event.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    event.error = std::move(error);
    observer->OnOperation(event);
  };

  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      report(0, std::nullopt);
    } else {
      auto result = body();
      report(RowsOf(result), std::nullopt);
      return result;
    }
  } catch (const Error& e) {
    Error masked(e.Number(), Mask(e.Description(), op == Operation::kOpen),
                 Mask(e.Source(), op == Operation::kOpen));
    report(0, masked.Description());
    throw masked;
  } catch (const std::exception& e) {
    // Anything else (out of memory, a library's own exception) travels on
    // as the one error type of the automation world.
    Error masked(automation::kErrDatabase, Mask(Text(e.what()), op == Operation::kOpen));
    report(0, masked.Description());
    throw masked;
  }
}

Text Connection::Mask(const Text& text, bool at_open) const {
  return at_open ? MaskSecrets(text, secret_) : MaskSecrets(text);
}

void Connection::RequireOpen() const {
  if (!session_) Raise(automation::kErrAdoClosed);
}

template <class F>
auto Connection::Statement(F&& body) {
  if (lost_to_) RaiseTransactionLost();
  try {
    return body();
  } catch (const Error& e) {
    NoteFailure(e.Description());
    throw;
  } catch (const std::exception& e) {
    NoteFailure(Text(e.what()));
    throw;
  }
}

void Connection::NoteFailure(const Text& cause) {
  if (!in_transaction_ || lost_to_) return;
  bool open = false;  // a session that cannot tell is taken to have lost it
  try {
    open = session_->TransactionOpen();
  } catch (...) {
  }
  if (!open) lost_to_ = Mask(cause, false);
}

void Connection::RaiseTransactionLost() const {
  Raise(automation::kErrDatabase, TransactionLostDescription(*lost_to_));
}

void ProviderSession::BindParameters(std::vector<Parameter> parameters) {
  if (parameters.empty()) return;
  Raise(automation::kErrDatabase,
        Text("unsupported Transact-SQL: parameters (this provider binds none): " + parameters[0].name.ToUtf8()));
}

Text TransactionLostDescription(const Text& cause) {
  const Text why =
      cause.IsEmpty()
          ? Text(u"The server ended the transaction on its own")
          : Text(u"The server ended the transaction after an earlier error (") + cause + u")";
  return why +
         u"; none of its changes can be committed. Roll the transaction back before running "
         u"further statements.";
}

void Connection::Open(const Text& connection_string, const Text& user_id, const Text& password) {
  if (session_) Raise(automation::kErrAdoOpen);
  secret_ = password;
  in_transaction_ = false;
  lost_to_.reset();
  if (!own_observer_) observer_ = ObserverScope::Current();
  Observe(Operation::kOpen, Text(), [&] {
    ado::ConnectionString props = ado::ConnectionString::Parse(connection_string);
    if (!user_id.IsEmpty()) props.Set(u"User ID", user_id);
    if (!password.IsEmpty()) props.SetPassword(password);
    // The password the provider logs in with, which its messages may quote.
    if (std::optional<Text> given = props.Password(); given && !given->IsEmpty()) secret_ = *given;
    props_ = props;
    catalog_ = props_.Get(u"Initial Catalog").value_or(Text());
    std::unique_ptr<ProviderSession> session = OpenSession(props_);
    catalog_ = session->Catalog();
    session_ = std::move(session);
    internal::AddOpenSession(session_.get());
  });
}

void Connection::Close() {
  RequireOpen();
  if (in_transaction_) {
    // Closing abandons the transaction: roll it back first, and close even
    // when the rollback fails (the session's Close rolls back what is left).
    try {
      RollbackTrans();
    } catch (const Error&) {
    }
  }
  Observe(Operation::kClose, Text(), [&] {
    std::unique_ptr<ProviderSession> session = std::move(session_);
    internal::RemoveOpenSession(session.get());
    in_transaction_ = false;
    lost_to_.reset();
    session->Close();
  });
}

Text Connection::ConnectionString() const { return props_.ToText(true); }

void Connection::SetCommandTimeout(std::int32_t seconds) {
  if (seconds < 0)
    Raise(automation::kErrAdoArgs, automation::Describe(automation::kErrAdoArgs) +
                                       u" (CommandTimeout must not be negative.)");
  command_timeout_ = seconds;
}

Ref<adodb::Properties> Connection::Properties() const {
  std::vector<Ref<Property>> items;
  auto add = [&](const Text& name, const Variant& value) {
    items.push_back(automation::MakeRef<Property>(name, value));
  };
  add(u"Provider", props_.Get(u"Provider").value_or(Text()));
  add(u"Data Source", props_.Get(u"Data Source").value_or(Text()));
  add(u"Initial Catalog", Catalog());
  add(u"User ID", props_.Get(u"User ID").value_or(Text()));
  // The further keys of the connection string, except secrets.
  for (const auto& [key, value] : props_.Pairs()) {
    if (IsSecretKey(key)) continue;
    bool known = false;
    for (const auto& item : items) known = known || item->Name().EqualsNoCase(key);
    if (!known) add(key, value);
  }
  return Ref<adodb::Properties>(automation::MakeRef<ado::Properties>(std::move(items)));
}

std::int64_t Connection::Execute(const Text& statement) {
  RequireOpen();
  return Observe(Operation::kExecute, statement, [&] {
    return Statement([&] {
      RefuseWhenInterrupted();
      return session_->Execute(statement, command_timeout_);
    });
  });
}

ResultSet Connection::Query(const Text& query) {
  RequireOpen();
  return Observe(Operation::kQuery, query, [&] {
    return Statement([&] {
      RefuseWhenInterrupted();
      return session_->Query(query, command_timeout_);
    });
  });
}

std::int64_t Connection::Stream(const Text& query, const ColumnsSink& on_columns,
                               const RowSink& on_row) {
  RequireOpen();
  return Observe(Operation::kQuery, query, [&] {
    return Statement([&] {
      RefuseWhenInterrupted();
      std::int64_t rows = 0;
      session_->Stream(query, command_timeout_, on_columns,
                       [&](const std::vector<Variant>& row) {
                         on_row(row);
                         ++rows;
                       });
      return rows;
    });
  });
}

std::int32_t Connection::BeginTrans() {
  RequireOpen();
  if (in_transaction_) Raise(automation::kErrDatabase, kTransactionExists);
  Observe(Operation::kBegin, Text(), [&] {
    session_->Begin();
    in_transaction_ = true;
    lost_to_.reset();
  });
  return 1;
}

void Connection::CommitTrans() {
  RequireOpen();
  if (!in_transaction_) Raise(automation::kErrDatabase, kNoTransaction);
  Observe(Operation::kCommit, Text(), [&] {
    // Checked once, before the commit begins: from here on the commit runs
    // to its end whatever is asked meanwhile (the session does not cut it
    // short), so that what the caller learns is what was written.
    RefuseWhenInterrupted();
    RequireCommittable();
    try {
      session_->Commit();
    } catch (const Error& e) {
      NoteFailure(e.Description());
      throw;
    }
    in_transaction_ = false;
  });
}

void Connection::RequireCommittable() {
  RequireOpen();
  if (!in_transaction_) Raise(automation::kErrDatabase, kNoTransaction);
  // A transaction the server ended without a statement failing (none of
  // ours did) is lost all the same: a commit must not report success.
  if (!lost_to_) {
    bool open = false;
    try {
      open = session_->TransactionOpen();
    } catch (const Error& e) {
      lost_to_ = Mask(e.Description(), false);
    }
    if (!open && !lost_to_) lost_to_ = Text();
  }
  if (lost_to_) RaiseTransactionLost();
}

void Connection::RollbackTrans() {
  RequireOpen();
  if (!in_transaction_) Raise(automation::kErrDatabase, kNoTransaction);
  Observe(Operation::kRollback, Text(), [&] {
    // Whether or not the rollback succeeds, no transaction of ours is left
    // to end: the session rolls back whatever remains when it closes.
    in_transaction_ = false;
    lost_to_.reset();
    session_->Rollback();
  });
}

void Connection::SetObserver(std::shared_ptr<ado::Observer> observer) {
  observer_ = observer ? std::make_shared<const ObserverSlot>(std::move(observer)) : nullptr;
  own_observer_ = true;
}

Text Connection::Catalog() const { return session_ ? session_->Catalog() : catalog_; }

}  // namespace ado
