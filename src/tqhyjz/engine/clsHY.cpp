// The table carry-forward engine: the carried table list, column discovery,
// the purge, the copy and the year-turn driver.
#include "engine/clsHY.h"

#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "adodb/adodb.h"
#include "adodb/sql_text.h"
#include "automation/error.h"
#include "engine/ReservedWords.h"
#include "engine/UpdateAccountSub.h"
#include "host/CarriedTables.h"
#include "module/state.h"

namespace tqhyjz {

using automation::Error;
using automation::Ref;
using automation::Variant;

// ---------------------------------------------------------------------------
// TextArray

std::int32_t TextArray::LBound() const {
  if (!items_) automation::Raise(automation::kErrSubscript);
  return 0;
}

std::int32_t TextArray::UBound() const {
  if (!items_) automation::Raise(automation::kErrSubscript);
  return static_cast<std::int32_t>(items_->size()) - 1;
}

void TextArray::RedimPreserve(std::int32_t upper) {
  if (upper < -1) automation::Raise(automation::kErrSubscript);
  try {
    if (!items_) {
      // Built aside and moved in, so a failure leaves the array missing.
      std::vector<Text> created(static_cast<std::size_t>(upper + 1));
      items_ = std::move(created);
    } else {
      // Text moves without throwing, so resize keeps the old contents on
      // failure.
      items_->resize(static_cast<std::size_t>(upper + 1));
    }
  } catch (const std::bad_alloc&) {
    automation::Raise(automation::kErrOutOfMemory);
  } catch (const std::length_error&) {
    automation::Raise(automation::kErrOutOfMemory);
  }
}

Text& TextArray::At(std::int32_t i) {
  if (!items_ || i < 0 || static_cast<std::size_t>(i) >= items_->size())
    automation::Raise(automation::kErrSubscript);
  return (*items_)[static_cast<std::size_t>(i)];
}

const Text& TextArray::At(std::int32_t i) const { return const_cast<TextArray*>(this)->At(i); }

// ---------------------------------------------------------------------------
// Counters and column names.

namespace {

// A bound or a loop counter as a 16-bit signed integer, as the purge and the
// copy count: leaving the 16-bit range is an overflow (error 6), also when a
// counter steps past the last bound.
std::int16_t ToInteger(std::int32_t value) {
  if (value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max())
    automation::Raise(automation::kErrOverflow);
  return static_cast<std::int16_t>(value);
}

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsPlainIdentifier(const Text& name) {
  const std::u16string& units = name.Units();
  // The server reads a name that begins with '@' as a variable, with '#' as
  // a temporary table and with '$' as a money literal.
  if (units.empty() || !(IsAsciiLetter(units.front()) || units.front() == u'_')) return false;
  for (char16_t c : units) {
    if (!(IsAsciiLetter(c) || IsAsciiDigit(c) || c == u'_' || c == u'@' || c == u'#' || c == u'$'))
      return false;
  }
  return !IsReservedWord(name);
}

// A row-version column: the server fills it itself and refuses it in an
// insert. Fixed-length binary columns share its type number and carry data.
bool IsRowVersion(const adodb::Field& field) {
  return field.Type() == adodb::adBinary && (field.Attributes() & adodb::adFldRowVersion) != 0;
}

// The prefix that names a table of `database` on the same server.
Text DatabasePrefix(const Text& database) { return adodb::QuoteName(database) + Text(".."); }

}  // namespace

Text ColumnNameForSql(const Text& name) {
  if (IsPlainIdentifier(name)) return name;
  return adodb::QuoteName(name);
}

// ---------------------------------------------------------------------------
// Construction, registration and destruction.

clsHY::clsHY() {
  try {
    m_bInitOK = automation::kTrue;
    InitTableList();
  } catch (...) {
    // Whatever ended the registration: the engine exists but refuses to
    // work. The entries registered before the failure stay.
    m_bInitOK = automation::kFalse;
  }
}

clsHY::~clsHY() { ReleaseTables(); }

void clsHY::ReleaseTables() noexcept {
  m_arrTables.Erase();
  m_arrDescs.Erase();
  m_arrWheres.Erase();
}

namespace {

void StoreEntry(clsHY& engine, std::int32_t n, const Text& table, const Text& desc,
                const Text& where) {
  engine.m_arrTables.RedimPreserve(n);
  engine.m_arrDescs.RedimPreserve(n);
  engine.m_arrWheres.RedimPreserve(n);
  try {
    engine.m_arrTables.At(n) = table;
    engine.m_arrDescs.At(n) = desc;
    engine.m_arrWheres.At(n) = where;
  } catch (const std::bad_alloc&) {
    automation::Raise(automation::kErrOutOfMemory);
  }
}

}  // namespace

void clsHY::AddTable(Text& strTable, Text& strDesc, Text& strWhere) {
  try {
    std::int32_t n = m_arrTables.UBound() + 1;
    StoreEntry(*this, n, strTable, strDesc, strWhere);
  } catch (...) {
    Error err = automation::CurrentError();
    if (err.Number() == automation::kErrSubscript) {
      // The first entry: the arrays do not exist yet. An error here is not
      // caught again; it goes to the caller.
      StoreEntry(*this, 0, strTable, strDesc, strWhere);
      return;
    }
    throw Error(err.Number(), err.Description(), Text());
  }
}

void clsHY::InitTableList() {
  using host::CarriedRows;
  for (const host::CarriedTableRow& row : host::kCarriedTables) {
    Text where(u"1=1");
    if (row.rows == CarriedRows::kInvoiceHeader) where = Text(u"cpvbbilltype=N'07'");
    // The invoice lines follow their headers: the subquery names the header
    // table through the prefix, which is still empty at registration, so it
    // reads the new-year headers on the connection that runs the statement.
    if (row.rows == CarriedRows::kInvoiceLines)
      where = Text("pbvid in (select pbvid from ") + m_strSourcePrefix +
              Text("purbillvouch with (nolock) where cpvbbilltype=N'07')");
    Text table(row.table);
    Text desc(row.description);
    AddTable(table, desc, where);
  }
}

// ---------------------------------------------------------------------------
// Column discovery, purge and copy.

void clsHY::WriteLog(Text& /*strMessage*/) {}

bool clsHY::GetColumnList(Text& strTable, Text& strColumns) {
  Ref<adodb::Recordset> rs;
  try {
    rs = NewRecordset();
    rs->SetCursorLocation(adodb::adUseClient);
    Text query = Text("select top 1 * from ") + strTable + Text(" with (nolock) where 1=2");
    rs->Open(Variant(query), Variant(Target().AdoConnection()), adodb::adOpenStatic,
             adodb::adLockReadOnly, adodb::adCmdText);
    strColumns = Text();
    Ref<adodb::Fields> fields = rs->Fields();
    std::int32_t n = fields->Count();
    for (std::int32_t i = 0; i < n; ++i) {
      Ref<adodb::Field> field = fields->Item(Variant(i));
      if (IsRowVersion(*field)) continue;
      strColumns += ColumnNameForSql(field->Name()) + Text(",");
    }
    // Dropping the trailing comma of an empty list is an invalid argument.
    if (strColumns.IsEmpty()) automation::Raise(automation::kErrInvalidCall);
    strColumns = strColumns.Left(strColumns.Length() - 1);
    rs->Close();
    rs.Reset();
    return true;
  } catch (...) {
    // An error of this cleanup is not caught: it goes to the caller.
    if (rs) {
      if (rs->State() != adodb::adStateClosed) rs->Close();
      rs.Reset();
    }
    return false;
  }
}

void clsHY::ClearTargetTables() {
  std::int16_t lower = ToInteger(m_arrTables.LBound());
  std::int16_t upper = ToInteger(m_arrTables.UBound());
  for (std::int16_t i = upper; i >= lower; i = ToInteger(i - 1)) {
    Text statement = Text("delete from ") + m_arrTables.At(i);
    const Text& where = m_arrWheres.At(i);
    if (!where.IsEmpty()) statement += Text(" where ") + where;
    Target().Execute(statement, Variant::Missing());
  }
}

bool clsHY::JzOneObject(Text strTable, [[maybe_unused]] Text strDesc, Text strWhere) {
  try {
    Text columns;
    if (!GetColumnList(strTable, columns)) return false;
    Text statement = Text("insert into ") + strTable + Text("(") + columns + Text(") select ") +
                     columns + Text(" from ") + m_strSourcePrefix + strTable + Text(" where ") +
                     strWhere;
    Target().Execute(statement, Variant::Missing());
    return true;
  } catch (...) {
    Error err = automation::CurrentError();
    if (err.Number() != 0) {
      Text message = Text("JzOneObject err.description = ") + err.Description();
      WriteLog(message);
    }
    return false;
  }
}

// ---------------------------------------------------------------------------
// The year turn.

void clsHY::DisableTriggers() {
  Target().Execute(Text("alter table PURBILLVOUCH disable trigger all"), Variant::Missing());
  Target().Execute(Text("alter table PURBILLVOUCHS disable trigger all"), Variant::Missing());
}

void clsHY::EnableTriggers() {
  Target().Execute(Text("alter table PURBILLVOUCH enable trigger all"), Variant::Missing());
  Target().Execute(Text("alter table PURBILLVOUCHS enable trigger all"), Variant::Missing());
}

std::int32_t clsHY::HYTurnNextYear() {
  try {
    if (m_bInitOK == automation::kFalse) return -1;
    DisableTriggers();
    Ref<adodb::Connection> source = Source().AdoConnection();
    if (!source) automation::Raise(automation::kErrObjectNotSet);
    Text database = source->Properties()->Item(Variant(Text("Initial Catalog")))->Value().ToText();
    m_strSourcePrefix = DatabasePrefix(database);
    ClearTargetTables();
    std::int16_t lower = ToInteger(m_arrTables.LBound());
    std::int16_t upper = ToInteger(m_arrTables.UBound());
    for (std::int16_t i = lower; i <= upper; i = ToInteger(i + 1)) {
      if (!JzOneObject(m_arrTables.At(i), m_arrDescs.At(i), m_arrWheres.At(i))) return -1;
    }
    EnableTriggers();
    // The registry update handles its own errors; its outcome does not
    // change the year turn's.
    UpdateAccountSub(Text("HY"), g_objLogin);
    return 0;
  } catch (...) {
    Error err = automation::CurrentError();
    if (err.Number() != 0) {
      Text message = Text("err.description = ") + err.Description();
      WriteLog(message);
    }
    return -1;
  }
}

// ---------------------------------------------------------------------------
// Automation.

const automation::DispatchTable<clsHY>& clsHY::Members() {
  static const automation::DispatchTable<clsHY> table({
      {u"HYTurnNextYear",
       0x60030000,
       {},
       automation::ArgKind::kLong,
       automation::InvokeKind::kMethod,
       [](clsHY& self, std::span<Variant>) { return Variant(self.HYTurnNextYear()); }},
  });
  return table;
}

namespace {

class ClsHYFactory final : public automation::ClassFactory {
 public:
  Ref<automation::Object> CreateInstance() override {
    return Ref<automation::Object>(static_cast<_clsHY*>(new clsHY()));
  }

 private:
  ModuleObject module_;
};

}  // namespace

automation::DispId clsHY::GetIdOfName(const Text& name) { return Members().IdOf(name); }

Variant clsHY::Invoke(automation::DispId id, automation::InvokeKind kind, std::span<Variant> args) {
  return Members().Call(*this, id, kind, args);
}

automation::Ref<automation::ClassFactory> NewClsHYFactory() {
  return automation::MakeRef<ClsHYFactory>();
}

}  // namespace tqhyjz
