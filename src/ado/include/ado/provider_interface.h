// The provider boundary of the ADO objects.
//
// A provider turns a parsed connection string into a ProviderSession that
// runs statement texts. ADO itself knows no database engine: providers are
// registered by name (the "Provider" key of a connection string) at the
// composition point of a program. Everything above this header is the same
// whatever engine answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "adodb/adodb.h"
#include "adodb/secrets.h"
#include "automation/export.h"
#include "automation/text.h"
#include "automation/variant.h"

namespace ado TQ_API {

// ADO's constants (DataTypeEnum, FieldAttributeEnum, the cursor, lock,
// command and state values) are the interfaces'.
using namespace adodb::constants;  // NOLINT(google-build-using-namespace)

// A column of a result, as the provider describes it.
struct ColumnInfo {
  automation::Text name;
  std::int32_t type = adVariant;  // DataTypeEnum
  std::int32_t attributes = 0;    // FieldAttributeEnum flags
  std::int32_t defined_size = 0;  // characters or bytes; 0 when unknown
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;  // decimals; for datetime2, the second's fraction digits
  // The Transact-SQL type the column was declared with, in lower case
  // ("smallmoney", "datetime2", "numeric"), where the ADO type alone does
  // not tell it; empty when unknown (an expression typed by its value).
  std::string sql_type;
};

struct ResultSet {
  std::vector<ColumnInfo> columns;
  std::vector<std::vector<automation::Variant>> rows;
};

// A value bound to a statement's parameter. The statement names it as a
// variable (`name`, with its '@': "@id"; compared without regard to case);
// `sql_type` is the Transact-SQL type it was declared with, in lower case
// and without its length ("int", "nvarchar", "date", "datetime2"), empty
// when unknown.
struct Parameter {
  automation::Text name;
  automation::Variant value;
  std::string sql_type;
};

// Parsed provider-style connection string: key=value pairs separated by ';'.
// Keys compare without regard to case; surrounding blanks are trimmed; a
// value may be quoted with " or ' (the quote doubled inside) or enclosed in
// braces { } (a closing brace doubled inside). Every key is kept, in order,
// so nothing given is lost.
class ConnectionString {
 public:
  ConnectionString() = default;
  // Raises automation::Error(3706-like 3001) with a clear description for a
  // malformed string (a pair without '=', an empty key, an unclosed quote or
  // brace, text after a quoted value).
  static ConnectionString Parse(const automation::Text& text);

  std::optional<automation::Text> Get(const automation::Text& key) const;
  // Replaces the value of `key` or appends the pair.
  void Set(const automation::Text& key, const automation::Text& value);
  const std::vector<std::pair<automation::Text, automation::Text>>& Pairs() const { return pairs_; }
  // The password it gives: the value of the first secret key of
  // adodb::kSecretKeys that it holds (Password before PWD), which is the
  // one a provider logs in with; nullopt when it holds none.
  std::optional<automation::Text> Password() const;
  // Makes `password` the one it gives: the value of the key Password()
  // reads, or of a new PWD when it holds no secret key.
  void SetPassword(const automation::Text& password);
  // Re-joined text; values of secret keys (IsSecretKey) are written as
  // "***" when `mask_secrets` is true.
  automation::Text ToText(bool mask_secrets) const;

 private:
  std::vector<std::pair<automation::Text, automation::Text>> pairs_;
};

// True for the keys whose value is a password (PWD and Password, in any
// case), for masking and for refusing a password where it does not belong;
// the list lives in adodb/secrets.h.
using adodb::IsSecretKey;

// `value` as it stands after "key=" in a connection string: unchanged when
// it parses back to itself, else in quotes (" unless it holds one, then ',
// that quote doubled inside).
automation::Text QuoteConnectionValue(const automation::Text& value);

// Masks the values of the secret keys in any text (an error message that
// quotes a connection string, say), and in the two-argument form also every
// occurrence of a password given apart from the connection string; the rule
// lives in adodb/secrets.h.
using adodb::MaskSecrets;

// What the value of a connection-string key must be.
enum class KeyValue {
  kText,
  kSeconds,  // a whole number of seconds, 0 to 86400
  kBoolean,  // true, false, yes, no, 1 or 0
};

// A connection-string key a provider knows.
struct ConnectionKey {
  const char16_t* name;
  KeyValue value;
};

// The seconds that the key `key` of `props` gives; nullopt when the key is
// absent or its value empty. Raises automation::Error (kErrAdoArgs) naming
// the key when the value is not a whole number of seconds from 0 to 86400.
std::optional<std::int64_t> SecondsOf(const ConnectionString& props, const char16_t* key);

// One open session of a provider on one database. Every method raises
// automation::Error with the engine's message as its description.
class ProviderSession {
 public:
  virtual ~ProviderSession() = default;

  // The opened database's name, as the connection string named it.
  virtual automation::Text Catalog() const = 0;
  // Runs one statement; returns the rows it affected (0 for statements that
  // affect none). `timeout_seconds` 0 means no limit.
  virtual std::int64_t Execute(const automation::Text& sql, std::int32_t timeout_seconds) = 0;
  // Runs one query and reads all of its rows. A query that returns no row
  // still describes its columns.
  virtual ResultSet Query(const automation::Text& sql, std::int32_t timeout_seconds) = 0;
  // Runs one query and hands its rows to `on_row` one at a time, in the
  // order the server sends them, holding only the current one: memory stays
  // flat however many rows there are. `on_columns` is called once, before
  // the first row (also when there is none). A row's values are valid only
  // during its call. An exception from a callback ends the read and leaves
  // the session usable. Providers read forward only; this default reads
  // through Query, for sessions that cannot do better.
  using ColumnsSink = std::function<void(const std::vector<ColumnInfo>&)>;
  using RowSink = std::function<void(const std::vector<automation::Variant>&)>;
  virtual void Stream(const automation::Text& sql, std::int32_t timeout_seconds,
                      const ColumnsSink& on_columns, const RowSink& on_row) {
    const ResultSet result = Query(sql, timeout_seconds);
    on_columns(result.columns);
    for (const auto& row : result.rows) on_row(row);
  }
  // Binds `parameters` to the statements that Execute, Query and Stream run
  // from now on, until the next call (an empty list unbinds them). A
  // statement names them as variables (@name) wherever a value may stand;
  // the values reach the engine as values, never as statement text. A
  // statement that names a variable not bound is refused. This default,
  // for a provider that binds nothing, refuses any parameter.
  virtual void BindParameters(std::vector<Parameter> parameters);
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  // Ends the transaction. When the server has already rolled it back on its
  // own, there is nothing left to undo: the session only forgets it.
  virtual void Rollback() = 0;
  // Whether the transaction that Begin opened can still go on. A server may
  // end one on its own: SQLite rolls the whole transaction back after a full
  // disk or an interrupt, SQL Server dooms it after some errors (it can then
  // only be rolled back). The session answers from the server itself (the
  // engine's autocommit state, the server's transaction state), never from
  // its own bookkeeping. Asked only between Begin and the end of that
  // transaction.
  virtual bool TransactionOpen() = 0;
  // Releases the session; a transaction still open is rolled back.
  virtual void Close() = 0;
  // Stops the statement that Execute or Query is running now, if any, so
  // that it fails with the interrupted error (interrupt.h). Called from
  // another thread, at any moment while the session is open; never cuts a
  // commit short. The default does nothing, which suits a provider whose
  // statements poll ado::InterruptRequested() themselves.
  virtual void Cancel() noexcept {}
};

class Provider {
 public:
  virtual ~Provider() = default;
  // Every key the provider takes besides Provider (which names it): those it
  // reads and those it accepts without a use for them. Any other key is
  // refused before the provider is asked to open anything.
  virtual std::span<const ConnectionKey> Keys() const = 0;
  // Checks what the provider reads beyond the kinds of its values (a value's
  // form, keys that cannot go together), without opening anything; raises
  // automation::Error (kErrAdoArgs) naming the key. The default checks
  // nothing more.
  virtual void CheckValues(const ConnectionString& /*props*/) const {}
  // Opens a session for `props` (the whole parsed connection string).
  virtual std::unique_ptr<ProviderSession> Open(const ConnectionString& props) = 0;
  // Opens as Open does, except that a wait of the open (for another
  // connection's lock on the database) ends once `cancel` turns true, set
  // from any thread while the open runs; the open then fails as a
  // cancelled statement does. This default, for a provider that cannot end
  // such a wait, opens through Open.
  virtual std::unique_ptr<ProviderSession> OpenCancellable(const ConnectionString& props,
                                                           const std::atomic<bool>& cancel);
};

// Checks `props` before anything is opened: it names a registered provider
// (else kErrAdoProviderNotFound); every key is one that provider takes (an
// unknown key is refused, naming it and, when one is close in spelling, the
// known key that was probably meant); every value is of its key's kind; and
// the provider's own CheckValues. Returns the provider.
std::shared_ptr<Provider> CheckConnectionString(const ConnectionString& props);
// CheckConnectionString, then that provider's Open: the one way a session is
// opened from a connection string. With `cancel`, through OpenCancellable:
// a wait of the open ends once it turns true.
std::unique_ptr<ProviderSession> OpenSession(const ConnectionString& props);
std::unique_ptr<ProviderSession> OpenSession(const ConnectionString& props,
                                             const std::atomic<bool>& cancel);

// The description of every statement refused after the server ended the
// transaction on its own: `cause` is the first error, empty when none was
// seen. One text for the ADO objects and for a provider that refuses such
// statements itself.
automation::Text TransactionLostDescription(const automation::Text& cause);

// Registers `provider` under `name` (compared without regard to case),
// replacing an earlier one of that name.
void RegisterProvider(const automation::Text& name, std::shared_ptr<Provider> provider);
// The provider registered under `name`, or nullptr.
std::shared_ptr<Provider> FindProvider(const automation::Text& name);

}  // namespace ado
