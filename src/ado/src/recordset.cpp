// Recordset, Fields, Field and Properties: a client-side row set read whole
// at Open, and the collections reached by position or by name.
#include "ado/ado.h"
#include "ado/sql_text.h"
#include "automation/error.h"

namespace ado {
namespace {

using automation::Raise;

// The position that `index` names, or -1 when it is not a number. Any
// integer (16, 32 or 64 bits) or a whole Double counts.
std::int64_t PositionOf(const Variant& index) {
  if (!index.IsNumeric()) return -1;
  return index.ToInt64();
}

// Looks `index` up among `items` by position or by name (without regard to
// case); raises 3265 when there is no such item.
template <class T>
Ref<T> FindItem(const std::vector<Ref<T>>& items, const Variant& index) {
  if (index.IsText()) {
    for (const auto& item : items)
      if (item->Name().EqualsNoCase(index.AsText())) return item;
  } else if (index.IsNumeric()) {
    std::int64_t position = PositionOf(index);
    if (position >= 0 && position < static_cast<std::int64_t>(items.size()))
      return items[static_cast<std::size_t>(position)];
  }
  Raise(automation::kErrAdoItemNotFound);
}

bool ValidCursorType(std::int32_t type) { return type >= -1 && type <= adOpenStatic; }
bool ValidLockType(std::int32_t type) { return type >= -1 && type <= adLockBatchOptimistic; }

constexpr std::int32_t kAdCmdUnspecified = -1;

[[noreturn]] void RaiseArgs(const char* what) {
  Raise(automation::kErrAdoArgs,
        automation::Describe(automation::kErrAdoArgs) + u" (" + Text(what) + u")");
}

}  // namespace

Ref<adodb::Property> Properties::Item(const Variant& index) const {
  return Ref<adodb::Property>(FindItem(items_, index));
}

Variant Field::Value() const {
  if (closed_) Raise(automation::kErrAdoClosed);
  if (!has_row_) Raise(automation::kErrAdoBofEof);
  return value_;
}

Ref<adodb::Field> Fields::Item(const Variant& index) const {
  return Ref<adodb::Field>(FindItem(items_, index));
}

Recordset::Recordset() = default;
Recordset::~Recordset() = default;

void Recordset::SetCursorLocation(std::int32_t location) {
  if (open_) Raise(automation::kErrAdoOpen);
  if (location != adUseServer && location != adUseClient) RaiseArgs("CursorLocation");
  cursor_location_ = location;
}

void Recordset::Open(const Variant& source, const Variant& active_connection,
                     std::int32_t cursor_type, std::int32_t lock_type, std::int32_t options) {
  if (open_) Raise(automation::kErrAdoOpen);
  if (!source.IsText()) RaiseArgs("Source must be a text");
  if (!active_connection.IsObject()) RaiseArgs("ActiveConnection must be a Connection");
  Ref<Connection> connection = automation::QueryRef<Connection>(active_connection.ToObject());
  if (!connection) RaiseArgs("ActiveConnection must be a Connection");
  if (!ValidCursorType(cursor_type)) RaiseArgs("CursorType");
  if (!ValidLockType(lock_type)) RaiseArgs("LockType");
  Text query;
  if (options == adCmdText || options == adCmdUnknown || options == kAdCmdUnspecified) {
    query = source.AsText();
  } else if (options == adCmdTable) {
    query = u"select * from " + QuoteName(source.AsText());
  } else {
    RaiseArgs("Options");
  }
  if (connection->State() != adStateOpen) Raise(automation::kErrAdoClosed);

  ResultSet result = connection->Query(query);
  auto fields = automation::MakeRef<ado::Fields>();
  fields->items_.reserve(result.columns.size());
  for (const ColumnInfo& column : result.columns)
    fields->items_.push_back(automation::MakeRef<Field>(column, Variant()));

  result_ = std::move(result);
  fields_ = std::move(fields);
  cursor_type_ = cursor_type;
  position_ = 0;
  open_ = true;
  LoadRow();
}

void Recordset::Close() {
  Require(true);
  for (const auto& field : fields_->items_) {
    field->closed_ = true;
    field->has_row_ = false;
    field->value_ = Variant();
  }
  fields_.Reset();
  result_ = ResultSet();
  position_ = 0;
  open_ = false;
}

void Recordset::Require(bool open) const {
  if (open && !open_) Raise(automation::kErrAdoClosed);
  if (!open && open_) Raise(automation::kErrAdoOpen);
}

void Recordset::LoadRow() {
  const bool has_row = position_ < result_.rows.size();
  for (std::size_t i = 0; i < fields_->items_.size(); ++i) {
    Field& field = *fields_->items_[i];
    field.has_row_ = has_row;
    field.value_ =
        has_row && i < result_.rows[position_].size() ? result_.rows[position_][i] : Variant();
  }
}

bool Recordset::Eof() const {
  Require(true);
  return position_ >= result_.rows.size();
}

// The cursor never moves before the first row, so BOF holds only for an
// empty row set.
bool Recordset::Bof() const {
  Require(true);
  return result_.rows.empty();
}

void Recordset::MoveNext() {
  Require(true);
  if (position_ >= result_.rows.size()) Raise(automation::kErrAdoBofEof);
  ++position_;
  LoadRow();
}

void Recordset::MoveFirst() {
  Require(true);
  position_ = 0;
  LoadRow();
}

std::int64_t Recordset::RecordCount() const {
  Require(true);
  if (cursor_location_ == adUseServer && cursor_type_ == adOpenForwardOnly) return -1;
  return static_cast<std::int64_t>(result_.rows.size());
}

Ref<adodb::Fields> Recordset::Fields() const {
  Require(true);
  return Ref<adodb::Fields>(fields_);
}

}  // namespace ado
