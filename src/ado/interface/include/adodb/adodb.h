// The ADO object model as interfaces: Connection, Recordset, Fields, Field,
// Properties and Property, with ADO's constants.
//
// A caller that holds only these interfaces works with any ADO behind them:
// the project's ADO objects (src/ado), which implement them directly, or an
// ADO of the platform reached late-bound (adodb/late_bound.h). Every member
// here is one that a late-bound client calls by the ADO name given beside
// it, with the same arguments, so that an adapter over a dispatch interface
// answers it call for call; each interface is a dual one, and its Dispatch
// answers the same names. A caller creates a recordset by its automation name
// (kProgIdRecordset) and opens it on a connection of the same ADO: a
// recordset of one ADO does not take a connection of another.
//
// Header only: a caller links nothing for it beyond the automation runtime.
#pragma once

#include <cstdint>

#include "automation/dispatch.h"
#include "automation/object.h"
#include "automation/text.h"
#include "automation/variant.h"

namespace adodb {

using automation::Ref;
using automation::Text;
using automation::Variant;

// The automation names under which an ADO registers its creatable classes.
inline constexpr const char16_t* kProgIdConnection = u"ADODB.Connection";
inline constexpr const char16_t* kProgIdRecordset = u"ADODB.Recordset";

// ADO's constants, in a namespace of their own so that an ADO
// implementation can take them over whole (using namespace
// adodb::constants) next to classes of the same names as the interfaces.
namespace constants {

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
enum CommandTypeEnum : std::int32_t { adCmdText = 1, adCmdTable = 2, adCmdUnknown = 8 };
enum ObjectStateEnum : std::int32_t { adStateClosed = 0, adStateOpen = 1 };

// ADO's DataTypeEnum values that providers report.
enum DataTypeEnum : std::int32_t {
  adEmpty = 0,
  adSmallInt = 2,
  adInteger = 3,
  adSingle = 4,
  adDouble = 5,
  adCurrency = 6,
  adDate = 7,
  adBSTR = 8,
  adBoolean = 11,
  adVariant = 12,
  adDecimal = 14,
  adTinyInt = 16,
  adUnsignedTinyInt = 17,
  adBigInt = 20,
  adGUID = 72,
  adBinary = 128,
  adChar = 129,
  adWChar = 130,
  adNumeric = 131,
  adDBDate = 133,
  adDBTime = 134,
  adDBTimeStamp = 135,
  adVarChar = 200,
  adLongVarChar = 201,
  adVarWChar = 202,
  adLongVarWChar = 203,
  adVarBinary = 204,
  adLongVarBinary = 205,
};

// ADO's FieldAttributeEnum flags that providers report.
enum FieldAttributeEnum : std::int32_t {
  adFldMayDefer = 0x2,
  adFldUpdatable = 0x4,
  adFldFixed = 0x10,
  adFldIsNullable = 0x20,
  adFldMayBeNull = 0x40,
  adFldLong = 0x80,
  adFldRowID = 0x100,
  adFldRowVersion = 0x200,
  adFldKeyColumn = 0x8000,
};

}  // namespace constants

using namespace constants;  // NOLINT(google-build-using-namespace)

// Interface ids, so that an object reached as a plain automation object
// (from CreateObject, or out of a Variant) is asked for its interface.
inline constexpr automation::Guid kIidProperty{
    0x3C1E8A52, 0x7B0D, 0x4E61, {0x9F, 0x2A, 0x51, 0x6D, 0x0C, 0x84, 0xB7, 0x13}};
inline constexpr automation::Guid kIidProperties{
    0x5A7F3E90, 0x2C4B, 0x4D18, {0xB6, 0x05, 0xE3, 0x9A, 0x71, 0x2F, 0x48, 0xC6}};
inline constexpr automation::Guid kIidField{
    0x8E02D4B7, 0x6A31, 0x4F9C, {0xA4, 0x7E, 0x1B, 0x5C, 0x93, 0x0D, 0xE2, 0x68}};
inline constexpr automation::Guid kIidFields{
    0xB4C9617E, 0x0F58, 0x4A23, {0x8D, 0xB1, 0x6E, 0x27, 0xC5, 0x3A, 0x90, 0xF4}};
inline constexpr automation::Guid kIidRecordset{
    0x1F6B2C83, 0xD947, 0x4B0E, {0x95, 0x3C, 0x08, 0xAE, 0x64, 0x1D, 0x7F, 0xB2}};
inline constexpr automation::Guid kIidConnection{
    0x205AF0C5, 0xCFDE, 0x4B3E, {0x89, 0x87, 0xA9, 0x04, 0x50, 0x10, 0x06, 0x02}};

// One named property of a connection: Properties("Initial Catalog").Value.
class Property : public automation::Dispatch {
 public:
  static constexpr automation::Guid kIid = kIidProperty;
  virtual Text Name() const = 0;    // Name
  virtual Variant Value() const = 0;  // Value

  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<Property*>(this);
    return Dispatch::QueryInterface(iid);
  }
};

class Properties : public automation::Dispatch {
 public:
  static constexpr automation::Guid kIid = kIidProperties;
  virtual std::int32_t Count() const = 0;  // Count
  // Item (the default member): by position from 0 or by name, without
  // regard to case. Raises 3265 when there is no such item.
  virtual Ref<Property> Item(const Variant& index) const = 0;

  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<Properties*>(this);
    return Dispatch::QueryInterface(iid);
  }
};

class Field : public automation::Dispatch {
 public:
  static constexpr automation::Guid kIid = kIidField;
  virtual Text Name() const = 0;  // Name
  // Type: the DataTypeEnum number.
  virtual std::int32_t Type() const = 0;
  // Attributes: FieldAttributeEnum flags; adFldRowVersion marks a
  // row-version column.
  virtual std::int32_t Attributes() const = 0;
  virtual std::int32_t DefinedSize() const = 0;  // DefinedSize
  // Value in the current row. Raises 3021 when there is no current row,
  // 3704 once its recordset is closed.
  virtual Variant Value() const = 0;

  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<Field*>(this);
    return Dispatch::QueryInterface(iid);
  }
};

class Fields : public automation::Dispatch {
 public:
  static constexpr automation::Guid kIid = kIidFields;
  virtual std::int32_t Count() const = 0;  // Count
  // Item (the default member): by position from 0 or by name, without
  // regard to case. Raises 3265 when there is no such field.
  virtual Ref<Field> Item(const Variant& index) const = 0;

  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<Fields*>(this);
    return Dispatch::QueryInterface(iid);
  }
};

class Recordset : public automation::Dispatch {
 public:
  static constexpr automation::Guid kIid = kIidRecordset;
  virtual std::int32_t CursorLocation() const = 0;  // CursorLocation (get)
  // CursorLocation (put); raises 3705 once open.
  virtual void SetCursorLocation(std::int32_t location) = 0;
  // Open Source, ActiveConnection, CursorType, LockType, Options.
  // `active_connection` holds a Connection of the same ADO.
  virtual void Open(const Variant& source, const Variant& active_connection,
                    std::int32_t cursor_type, std::int32_t lock_type, std::int32_t options) = 0;
  virtual void Close() = 0;                 // Close; raises 3704 when not open
  virtual std::int32_t State() const = 0;   // State: ObjectStateEnum
  virtual bool Eof() const = 0;             // EOF
  virtual Ref<adodb::Fields> Fields() const = 0;  // Fields

  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<Recordset*>(this);
    return Dispatch::QueryInterface(iid);
  }
};

class Connection : public automation::Dispatch {
 public:
  static constexpr automation::Guid kIid = kIidConnection;
  virtual std::int32_t State() const = 0;  // State: ObjectStateEnum
  virtual void Close() = 0;                // Close
  // CommandTimeout: seconds a statement may run, 0 for no limit.
  virtual std::int32_t CommandTimeout() const = 0;
  virtual void SetCommandTimeout(std::int32_t seconds) = 0;
  // Properties: "Initial Catalog" holds the opened database's name.
  virtual Ref<adodb::Properties> Properties() const = 0;

  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<Connection*>(this);
    return Dispatch::QueryInterface(iid);
  }
};

}  // namespace adodb
