// DataConnection and DataRecordset: the suite's data access, as the
// component uses it.
//
// Every database operation of the component goes through a DataConnection
// (or through the ADO connection under it, AdoConnection, which the
// component sees only as the adodb interfaces: a recordset opened on it comes
// from the ADO registered under adodb::kProgIdRecordset, the same ADO). An operation that
// fails raises an automation::Error whose description is the server's
// message for a refused statement.
#pragma once

#include "adodb/adodb.h"
#include "automation/object.h"
#include "automation/text.h"
#include "automation/variant.h"
#include "host/ProgIds.h"

namespace tqhyjz::host {

inline constexpr automation::Guid kIidDataRecordset{
    0x636C2287, 0xF26D, 0x4A0D, {0x84, 0x69, 0x9A, 0x66, 0xBD, 0xB9, 0x6F, 0xCB}};
inline constexpr automation::Guid kIidDataConnection{
    0xC66B18D0, 0x9992, 0x4925, {0x8B, 0x6A, 0xA7, 0xB5, 0xF9, 0x6E, 0xC4, 0x36}};

// The row set of a query.
class DataRecordset : public automation::Object {
 public:
  static constexpr automation::Guid kIid = kIidDataRecordset;
  // True when the query gave no (further) row.
  virtual bool Eof() = 0;
  virtual void Close() = 0;

  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<DataRecordset*>(this);
    return Object::QueryInterface(iid);
  }
};

class DataConnection : public automation::Object {
 public:
  static constexpr automation::Guid kIid = kIidDataConnection;

  // Connects to the database that `connection_string` names. `option1` and
  // `option2` are the suite's two flags (the component passes False for
  // both); `credentials` is appended to the connection string (";PWD=..."),
  // its secret never shown in an error. Afterwards the ADO connection's
  // Properties("Initial Catalog").Value is the database's name.
  virtual void Open(const automation::Text& connection_string, const automation::Variant& option1,
                    const automation::Variant& option2,
                    const automation::Variant& credentials) = 0;
  virtual void Close() = 0;
  // One transaction that holds every statement run on this connection
  // meanwhile, including statements that name other databases of the server.
  virtual void BeginTrans() = 0;
  // `option` is optional (pass Variant::Missing()).
  virtual void CommitTrans(const automation::Variant& option) = 0;
  virtual void RollbackTrans() = 0;
  // Runs one Transact-SQL statement and reads no rows. `option` optional.
  virtual void Execute(const automation::Text& statement, const automation::Variant& option) = 0;
  // Runs one query; `mode` is the suite's cursor option (the component
  // passes the 32-bit integer 4); the three further arguments are optional.
  virtual automation::Ref<DataRecordset> OpenRecordset(const automation::Text& query,
                                                       const automation::Variant& mode,
                                                       const automation::Variant& opt1,
                                                       const automation::Variant& opt2,
                                                       const automation::Variant& opt3) = 0;
  // The very ADO connection on which Execute and the transaction run.
  virtual automation::Ref<adodb::Connection> AdoConnection() = 0;

  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<DataConnection*>(this);
    return Object::QueryInterface(iid);
  }
};

}  // namespace tqhyjz::host
