// ADO objects: Connection, Recordset, Fields, Field, Properties, Property.
//
// Exactly the surface the component and the suite use. A Connection selects
// its provider by the "Provider" key of its connection string (see
// provider.h); every statement and query passes through the Connection, which
// reports each operation to the process's observer (observer.h).
// Method names follow the platform's object model; EOF is spelled Eof()
// because EOF is a macro of the C library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ado/provider.h"
#include "automation/object.h"
#include "automation/text.h"
#include "automation/variant.h"

namespace ado {

using automation::Ref;
using automation::Text;
using automation::Variant;

enum CursorLocationEnum : std::int32_t { adUseServer = 2, adUseClient = 3 };
enum CursorTypeEnum : std::int32_t {
  adOpenForwardOnly = 0,
  adOpenKeyset = 1,
  adOpenDynamic = 2,
  adOpenStatic = 3,
};
enum LockTypeEnum : std::int32_t {
  adLockReadOnly = 1,
  adLockPessimistic = 2,
  adLockOptimistic = 3,
  adLockBatchOptimistic = 4,
};
enum CommandTypeEnum : std::int32_t { adCmdText = 1, adCmdTable = 2 };
enum ObjectStateEnum : std::int32_t { adStateClosed = 0, adStateOpen = 1 };

class Connection;

// Interface id of Connection, so that a Variant holding one is recognised.
inline constexpr automation::Guid kIidConnection{
    0x205AF0C5, 0xCFDE, 0x4B3E, {0x89, 0x87, 0xA9, 0x04, 0x50, 0x10, 0x06, 0x02}};

// One named property of a Connection (Properties("Initial Catalog")).
class Property : public automation::Object {
 public:
  Property(Text name, Variant value) : name_(std::move(name)), value_(std::move(value)) {}
  const Text& Name() const { return name_; }
  const Variant& Value() const { return value_; }

 private:
  Text name_;
  Variant value_;
};

class Properties : public automation::Object {
 public:
  explicit Properties(std::vector<Ref<Property>> items) : items_(std::move(items)) {}
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  // By position (0-based) or by name (without regard to case). Raises 3265
  // when there is no such item.
  Ref<Property> Item(const Variant& index) const;

 private:
  std::vector<Ref<Property>> items_;
};

class Field : public automation::Object {
 public:
  Field(ColumnInfo info, Variant value) : info_(std::move(info)), value_(std::move(value)) {}
  const Text& Name() const { return info_.name; }
  // The ADO data type number (DataTypeEnum).
  std::int32_t Type() const { return info_.type; }
  // FieldAttributeEnum flags; adFldRowVersion marks a row-version column.
  std::int32_t Attributes() const { return info_.attributes; }
  std::int32_t DefinedSize() const { return info_.defined_size; }
  // The value in the current row. Raises 3021 when there is no current row.
  const Variant& Value() const;

 private:
  friend class Recordset;
  ColumnInfo info_;
  Variant value_;
  bool has_row_ = false;
};

class Fields : public automation::Object {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  // By position (0-based, any integer Variant) or by name (without regard to
  // case). Raises 3265 when there is no such field.
  Ref<Field> Item(const Variant& index) const;

 private:
  friend class Recordset;
  std::vector<Ref<Field>> items_;
};

// A row set with a client-side cursor: every row is read at Open.
class Recordset : public automation::Object {
 public:
  Recordset();
  ~Recordset() override;

  std::int32_t CursorLocation() const { return cursor_location_; }
  void SetCursorLocation(std::int32_t location);

  // Runs `source` (a query text) on `active_connection` (a Variant holding a
  // Connection). Raises the provider's error, 3705 when already open, 3001
  // for arguments of the wrong kind.
  void Open(const Variant& source, const Variant& active_connection,
            std::int32_t cursor_type = adOpenForwardOnly,
            std::int32_t lock_type = adLockReadOnly, std::int32_t options = adCmdText);
  void Close();  // raises 3704 when not open
  std::int32_t State() const { return open_ ? adStateOpen : adStateClosed; }

  bool Eof() const;
  bool Bof() const;
  void MoveNext();
  void MoveFirst();
  std::int64_t RecordCount() const;
  Ref<ado::Fields> Fields() const;

 private:
  void Require(bool open) const;
  void LoadRow();

  std::int32_t cursor_location_ = adUseServer;
  bool open_ = false;
  ResultSet result_;
  std::size_t position_ = 0;
  Ref<ado::Fields> fields_;
};

class Connection : public automation::Object {
 public:
  static constexpr automation::Guid kIid = kIidConnection;
  Connection();
  ~Connection() override;
  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return this;
    return Object::QueryInterface(iid);
  }

  // Opens the connection. `connection_string` is provider-style key=value
  // pairs separated by ';'; its "Provider" key selects the provider. User ID
  // and password may also be given as arguments and are then added.
  void Open(const Text& connection_string, const Text& user_id = Text(),
            const Text& password = Text());
  void Close();  // raises 3704 when not open; rolls back an open transaction
  std::int32_t State() const { return session_ ? adStateOpen : adStateClosed; }

  // The connection string with every password value masked.
  Text ConnectionString() const;

  // Seconds a statement may run; 0 for no limit. 30 by default.
  std::int32_t CommandTimeout() const { return command_timeout_; }
  void SetCommandTimeout(std::int32_t seconds);

  // Dynamic properties; "Initial Catalog" holds the opened database's name.
  Ref<ado::Properties> Properties() const;

  // Runs one statement; returns the number of rows it affected.
  std::int64_t Execute(const Text& statement);
  // Runs one query and returns all its rows (used by Recordset).
  ResultSet Query(const Text& query);

  std::int32_t BeginTrans();  // the nesting level, 1
  void CommitTrans();
  void RollbackTrans();
  bool InTransaction() const { return in_transaction_; }

  // The catalog that was opened ("Initial Catalog").
  Text Catalog() const;

 private:
  template <class F>
  auto Observe(int op, const Text& sql, F&& body);

  std::unique_ptr<ProviderSession> session_;
  ConnectionString props_;
  std::int32_t command_timeout_ = 30;
  bool in_transaction_ = false;
};

}  // namespace ado
