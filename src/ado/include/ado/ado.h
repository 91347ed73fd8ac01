// ADO objects: Connection, Recordset, Fields, Field, Properties, Property.
//
// Exactly the surface the component and the suite use. A Connection selects
// its provider by the "Provider" key of its connection string (see
// provider_interface.h); every statement and query passes through the Connection, which
// reports each operation to its observer, if it has one (observer.h).
// Method names follow the platform's object model; EOF is spelled Eof()
// because EOF is a macro of the C library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ado/observer.h"
#include "ado/provider_interface.h"
#include "adodb/adodb.h"
#include "automation/export.h"
#include "automation/object.h"
#include "automation/text.h"
#include "automation/variant.h"

namespace ado TQ_API {

using automation::Ref;
using automation::Text;
using automation::Variant;

class Connection;

// Interface id of this implementation's Connection, so that a Variant
// holding one is recognised as a connection this ADO can run a recordset on
// (a connection of another ADO answers only adodb::Connection).
inline constexpr automation::Guid kIidConnection{
    0x6D3B9F1A, 0x4E27, 0x4C85, {0xB0, 0x91, 0x2F, 0x7A, 0xC4, 0x58, 0x1E, 0x3D}};

// One named property of a Connection (Properties("Initial Catalog")).
class Property final : public adodb::Property {
 public:
  // Dispatch: the members of the interface by their ADO names.
  automation::DispId GetIdOfName(const Text& name) override;
  Variant Invoke(automation::DispId id, automation::InvokeKind kind,
                 std::span<Variant> args) override;
  Property(Text name, Variant value) : name_(std::move(name)), value_(std::move(value)) {}
  Text Name() const override { return name_; }
  Variant Value() const override { return value_; }

 private:
  Text name_;
  Variant value_;
};

class Properties final : public adodb::Properties {
 public:
  // Dispatch: the members of the interface by their ADO names.
  automation::DispId GetIdOfName(const Text& name) override;
  Variant Invoke(automation::DispId id, automation::InvokeKind kind,
                 std::span<Variant> args) override;
  explicit Properties(std::vector<Ref<Property>> items) : items_(std::move(items)) {}
  std::int32_t Count() const override { return static_cast<std::int32_t>(items_.size()); }
  // By position (0-based) or by name (without regard to case). Raises 3265
  // when there is no such item.
  Ref<adodb::Property> Item(const Variant& index) const override;

 private:
  std::vector<Ref<Property>> items_;
};

class Field final : public adodb::Field {
 public:
  // Dispatch: the members of the interface by their ADO names.
  automation::DispId GetIdOfName(const Text& name) override;
  Variant Invoke(automation::DispId id, automation::InvokeKind kind,
                 std::span<Variant> args) override;
  Field(ColumnInfo info, Variant value) : info_(std::move(info)), value_(std::move(value)) {}
  Text Name() const override { return info_.name; }
  // The ADO data type number (DataTypeEnum).
  std::int32_t Type() const override { return info_.type; }
  // FieldAttributeEnum flags; adFldRowVersion marks a row-version column.
  std::int32_t Attributes() const override { return info_.attributes; }
  std::int32_t DefinedSize() const override { return info_.defined_size; }
  // The value in the current row. Raises 3021 when there is no current row,
  // 3704 once its recordset is closed.
  Variant Value() const override;

 private:
  friend class Recordset;
  ColumnInfo info_;
  Variant value_;
  bool has_row_ = false;  // value_ belongs to a current row
  bool closed_ = false;   // the recordset was closed
};

class Fields final : public adodb::Fields {
 public:
  // Dispatch: the members of the interface by their ADO names.
  automation::DispId GetIdOfName(const Text& name) override;
  Variant Invoke(automation::DispId id, automation::InvokeKind kind,
                 std::span<Variant> args) override;
  std::int32_t Count() const override { return static_cast<std::int32_t>(items_.size()); }
  // By position (0-based, any integer Variant) or by name (without regard to
  // case). Raises 3265 when there is no such field.
  Ref<adodb::Field> Item(const Variant& index) const override;

 private:
  friend class Recordset;
  std::vector<Ref<Field>> items_;
};

// A row set with a client-side cursor: every row is read at Open.
class Recordset final : public adodb::Recordset {
 public:
  // Dispatch: the members of the interface by their ADO names.
  automation::DispId GetIdOfName(const Text& name) override;
  Variant Invoke(automation::DispId id, automation::InvokeKind kind,
                 std::span<Variant> args) override;
  Recordset();
  ~Recordset() override;

  std::int32_t CursorLocation() const override { return cursor_location_; }
  void SetCursorLocation(std::int32_t location) override;

  // Runs `source` on `active_connection` (a Variant holding an open
  // Connection) through Connection::Query, so the observer sees the query.
  // `source` is a query text (adCmdText, adCmdUnknown) or a table name
  // (adCmdTable). Every row is read here, whatever the cursor location.
  // Raises the provider's error, 3705 when already open, 3704 when the
  // connection is closed, 3001 for arguments of the wrong kind or range.
  void Open(const Variant& source, const Variant& active_connection,
            std::int32_t cursor_type = adOpenForwardOnly, std::int32_t lock_type = adLockReadOnly,
            std::int32_t options = adCmdText) override;
  void Close() override;  // raises 3704 when not open
  std::int32_t State() const override { return open_ ? adStateOpen : adStateClosed; }

  // Each of these raises 3704 when the recordset is closed.
  bool Eof() const override;
  bool Bof() const;
  void MoveNext();  // raises 3021 at EOF
  void MoveFirst();
  // The number of rows; -1 for a forward-only server-side cursor, which
  // does not know it.
  std::int64_t RecordCount() const;
  Ref<adodb::Fields> Fields() const override;

 private:
  void Require(bool open) const;
  void LoadRow();

  std::int32_t cursor_location_ = adUseServer;
  std::int32_t cursor_type_ = adOpenForwardOnly;
  bool open_ = false;
  ResultSet result_;
  std::size_t position_ = 0;
  Ref<ado::Fields> fields_;
};

class Connection final : public adodb::Connection {
 public:
  // Dispatch: the members of the interface by their ADO names.
  automation::DispId GetIdOfName(const Text& name) override;
  Variant Invoke(automation::DispId id, automation::InvokeKind kind,
                 std::span<Variant> args) override;
  static constexpr automation::Guid kIid = kIidConnection;
  Connection();
  ~Connection() override;
  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<Connection*>(this);
    return adodb::Connection::QueryInterface(iid);
  }

  // Opens the connection. `connection_string` is provider-style key=value
  // pairs separated by ';'; its "Provider" key selects the provider. User ID
  // and password may also be given as arguments and then replace the keys
  // of the string; the password argument is taken verbatim (it may hold ';').
  // Raises 3705 when already open, 3706 for a missing or unknown provider,
  // the parser's or the provider's error otherwise; no error text ever holds
  // the password.
  void Open(const Text& connection_string, const Text& user_id = Text(),
            const Text& password = Text());
  void Close() override;  // raises 3704 when not open; rolls back an open transaction
  std::int32_t State() const override { return session_ ? adStateOpen : adStateClosed; }

  // The connection string with every password value masked.
  Text ConnectionString() const;

  // Seconds a statement may run; 0 for no limit. 30 by default.
  std::int32_t CommandTimeout() const override { return command_timeout_; }
  void SetCommandTimeout(std::int32_t seconds) override;

  // Dynamic properties; "Initial Catalog" holds the opened database's name.
  Ref<adodb::Properties> Properties() const override;

  // Runs one statement; returns the number of rows it affected.
  std::int64_t Execute(const Text& statement);
  // Runs one query and returns all its rows (used by Recordset).
  ResultSet Query(const Text& query);
  // Runs one query and hands its rows to `on_row` one at a time, forward
  // only, holding only the current one, so that memory stays flat however
  // many rows there are; `on_columns` is called once, before the first row
  // (also when there is none). A row's values are valid only during its
  // call. Returns the number of rows handed on, which is what the observer
  // sees as the query's rows. An exception from a callback ends the read,
  // leaves the connection usable and reaches the caller as an
  // automation::Error (another exception's text as its description), as
  // every failure does.
  using ColumnsSink = ProviderSession::ColumnsSink;
  using RowSink = ProviderSession::RowSink;
  std::int64_t Stream(const Text& query, const ColumnsSink& on_columns, const RowSink& on_row);

  // One transaction at a time. BeginTrans returns the nesting level, 1, and
  // raises when one is already open; CommitTrans and RollbackTrans raise
  // "No transaction is active." without one. A commit that fails leaves the
  // transaction open, so that the caller can still roll it back.
  //
  // When the server ends the caller's transaction on its own (it rolled it
  // back after a statement failed), nothing that follows may run outside
  // it: every later Execute and Query, and CommitTrans, fail with a
  // description that names the error the transaction was lost to, until
  // the caller ends the transaction with RollbackTrans (which then has
  // nothing left to undo and succeeds).
  std::int32_t BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  // Raises what CommitTrans raises before it commits (no transaction, or
  // one that the server ended); does nothing otherwise. For a caller that
  // stands a rollback in for a commit (a dry run), so that it fails where
  // the commit would.
  void RequireCommittable();
  bool InTransaction() const { return in_transaction_; }

  // The catalog that was opened ("Initial Catalog"); once closed, the one
  // that was last opened; before any Open, empty.
  Text Catalog() const;

  // Reports this connection's operations to `observer` (nullptr: to none)
  // from now on, whatever scope it opens in (observer.h). Without it, each
  // Open takes the observer of the innermost scope on its thread.
  void SetObserver(std::shared_ptr<ado::Observer> observer);

 private:
  // Runs `body` as operation `op` and reports it to the observer; an error
  // leaves with its description masked.
  template <class F>
  auto Observe(Operation op, const Text& sql, F&& body);
  void RequireOpen() const;
  // Runs a statement of the caller's: refused when the server ended the
  // caller's transaction; a failure is checked for having ended it.
  template <class F>
  auto Statement(F&& body);
  // After `cause` failed inside the caller's transaction: asks the session
  // whether the server still holds the transaction and, when not, keeps
  // `cause` as the reason that every later statement is refused.
  void NoteFailure(const Text& cause);
  // The error raised for a statement or commit once the server has ended
  // the caller's transaction.
  [[noreturn]] void RaiseTransactionLost() const;
  // `text` with its secrets masked; `at_open` also masks the password's
  // literal value, which only the texts about the connection string can hold.
  Text Mask(const Text& text, bool at_open) const;

  std::unique_ptr<ProviderSession> session_;
  // What the operations are reported to: the slot of the connection's own
  // observer, or of the scope it opened in; nullptr for none.
  std::shared_ptr<const ObserverSlot> observer_;
  bool own_observer_ = false;  // SetObserver was called: no scope applies
  ado::ConnectionString props_;
  Text catalog_;  // the opened session's catalog, kept after Close
  Text secret_;   // the password given at Open
  std::int32_t command_timeout_ = 30;
  bool in_transaction_ = false;
  // Set while the caller's transaction is open for the caller but was
  // ended by the server: the description of the error it was lost to.
  std::optional<Text> lost_to_;
};

}  // namespace ado

namespace ado TQ_API {

// The class ids of this ADO's creatable classes, here and where a COM server
// registers them (tqsuite.dll on Windows).
inline constexpr automation::Guid kClsidConnection{
    0x2B7C41D6, 0x93E0, 0x4F5A, {0x8C, 0x17, 0xD4, 0x6E, 0x05, 0xB9, 0x3A, 0x72}};
inline constexpr automation::Guid kClsidRecordset{
    0x9A4E0C37, 0x58B1, 0x4D6F, {0xA2, 0x9D, 0x71, 0xC3, 0xE8, 0x04, 0x5B, 0x16}};

// Registers this ADO's creatable classes in this process under the
// automation names adodb::kProgIdConnection and adodb::kProgIdRecordset, so
// that a caller that sees only the adodb interfaces creates its recordsets
// here, on connections of this same ADO. Registering again replaces the
// earlier registration.
void RegisterClassesInProcess();

// `conn` as this ADO's own Connection, to reach what the interface does not
// carry (Execute, the transaction, Catalog); empty when it is a connection
// of another ADO.
inline Ref<Connection> OwnConnection(const Ref<adodb::Connection>& conn) {
  return automation::QueryRef<Connection>(conn);
}

}  // namespace ado
