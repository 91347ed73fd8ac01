// Class clsHY: the table carry-forward engine of subsystem HY.
//
// One engine is created per run. Its construction registers the carried
// tables (name, filter, description), in the order that fixes every
// statement the engine issues: the purge walks the list from the last entry
// to the first, the copy from the first to the last. HYTurnNextYear is the
// one member of its automation interface; it runs every statement on
// g_connTarget inside the caller's transaction and leaves committing or
// rolling back to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "automation/dispatch.h"
#include "automation/object.h"
#include "automation/registry.h"
#include "automation/text.h"
#include "automation/variant.h"
#include "host/ProgIds.h"
#include "module/objects.h"

namespace tqhyjz {

using automation::Text;
using automation::VariantBool;

// Interface id of _clsHY and class id of clsHY ("TQHYJZ.clsHY").
inline constexpr automation::Guid kIid_clsHY{
    0x45469534, 0x54BC, 0x4828, {0x90, 0xE5, 0xB8, 0xC5, 0xA5, 0xB1, 0x07, 0xE1}};
inline constexpr automation::Guid kClsid_clsHY{
    0xFEE26275, 0x9CAD, 0x40CE, {0x8F, 0x13, 0xBF, 0x1E, 0xEE, 0xFA, 0xCD, 0xBC}};
using host::kProgId_clsHY;

// The default dual interface of clsHY.
class _clsHY : public automation::Dispatch {
 public:
  static constexpr automation::Guid kIid = kIid_clsHY;
  // 0 when every step of the year turn completed, -1 otherwise.
  virtual std::int32_t HYTurnNextYear() = 0;

  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<_clsHY*>(this);
    return Dispatch::QueryInterface(iid);
  }
};

// A dynamic array of texts with lower bound 0 that may not exist yet, as an
// array that was declared but never dimensioned: asking a missing array for
// a bound or an element raises error 9 (Subscript out of range).
class TextArray {
 public:
  bool Exists() const { return items_.has_value(); }
  std::int32_t LBound() const;
  std::int32_t UBound() const;
  // Resizes to positions 0..upper, keeping the contents and creating the
  // array when it is missing. Exhausted memory raises error 7 and leaves the
  // array as it was.
  void RedimPreserve(std::int32_t upper);
  // Element i; raises 9 when the array is missing or i is out of bounds.
  Text& At(std::int32_t i);
  const Text& At(std::int32_t i) const;
  // Discards the contents and releases the array; it is missing afterwards.
  void Erase() noexcept { items_.reset(); }

 private:
  std::optional<std::vector<Text>> items_;
};

class clsHY final : public _clsHY {
 public:
  // Registers the carried tables. Never raises: a failed registration
  // leaves m_bInitOK False and the entries registered before it.
  clsHY();
  ~clsHY() override;

  // _clsHY
  std::int32_t HYTurnNextYear() override;

  // The members of _clsHY: HYTurnNextYear (0x60030000), no arguments, a
  // 32-bit result. Dispatch and the type library both read this table.
  static const automation::DispatchTable<clsHY>& Members();

  automation::DispId GetIdOfName(const Text& name) override;
  automation::Variant Invoke(automation::DispId id, automation::InvokeKind kind,
                             std::span<automation::Variant> args) override;

  // The procedures below are not part of the automation interface. They are
  // reachable from C++ so that the library and its tests can drive each step.

  // Discards the texts handed to it: the engine reports nothing itself.
  void WriteLog(Text& strMessage);
  // Switches off all triggers of both invoice tables on g_connTarget; errors
  // pass to the caller.
  void DisableTriggers();
  // Copies the rows that `strWhere` selects from the previous-year table
  // into the new-year table of the same name. True when the copy statement
  // ran; never raises. `strDesc`, the table's description, stays in the
  // design's signature but plays no part in the statement or any message.
  bool JzOneObject(Text strTable, Text strDesc, Text strWhere);
  // The insertable columns of `strTable` in the new-year database, in column
  // order, joined by ",". True when `strColumns` holds the list; False on
  // any failure (only an error while closing the recordset in the failure
  // path passes to the caller). Row-version columns are left out; a name
  // that is not a plain identifier is written in brackets.
  bool GetColumnList(Text& strTable, Text& strColumns);
  // Switches all triggers of both invoice tables on again.
  void EnableTriggers();
  // Deletes the carried rows of every registered table from the new-year
  // database, last entry first. Errors pass to the caller.
  void ClearTargetTables();
  // Appends one entry at the next position (position 0 when the arrays do
  // not exist yet). Errors other than that start are raised again.
  void AddTable(Text& strTable, Text& strDesc, Text& strWhere);
  // Registers the carried tables, in order.
  void InitTableList();
  // Releases the three arrays (the destruction of the engine).
  void ReleaseTables() noexcept;

  // Fields, in the order of declaration.
  Text m_strSourcePrefix;
  VariantBool m_bInitOK = automation::kFalse;
  TextArray m_arrTables;
  TextArray m_arrWheres;
  TextArray m_arrDescs;

 private:
  // Counts the engine as a live object of the library.
  ModuleObject module_;
};

// The class factory that the server shell registers as "TQHYJZ.clsHY".
automation::Ref<automation::ClassFactory> NewClsHYFactory();

// Column name as written in a statement: bare when it is a plain identifier
// (letters, digits, _, @, #, $, starting with a letter or _, not a reserved
// word), else in brackets with every ']' doubled.
Text ColumnNameForSql(const Text& name);

}  // namespace tqhyjz
