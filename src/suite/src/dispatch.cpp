// The suite's objects answering by name: one member table per interface,
// over the object it stands for (suite_internal.h, DispatchOf).
#include <span>
#include <utility>

#include "automation/dispatch.h"
#include "suite_internal.h"

namespace suite::internal {
namespace {

using automation::ArgKind;
using automation::DispatchTable;
using automation::DispId;
using automation::InvokeKind;
using automation::Param;
using automation::Ref;
using automation::Text;
using automation::Variant;
using tqhyjz::host::DataConnection;
using tqhyjz::host::DataRecordset;
using tqhyjz::host::TextCatalog;
using tqhyjz::host::UiServices;

constexpr InvokeKind kGet = InvokeKind::kPropertyGet;
constexpr InvokeKind kMethod = InvokeKind::kMethod;

Param In(const char16_t* name, ArgKind kind = ArgKind::kVariant) {
  return Param{name, kind, false, false};
}
Param Optional(const char16_t* name) { return Param{name, ArgKind::kVariant, false, true}; }

// A Dispatch over one object of interface I, answering from `Members()`.
template <class I>
class Named final : public automation::Dispatch {
 public:
  using Table = DispatchTable<I>;
  Named(Ref<I> object, const Table& members) : object_(std::move(object)), members_(members) {}
  DispId GetIdOfName(const Text& name) override { return members_.IdOf(name); }
  Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override {
    return members_.Call(*object_, id, kind, args);
  }

 private:
  Ref<I> object_;
  const Table& members_;
};

template <class I>
Ref<automation::Dispatch> MakeNamed(Ref<I> object, const DispatchTable<I>& members) {
  return automation::MakeRef<Named<I>>(std::move(object), members);
}

const DispatchTable<DataRecordset>& RecordsetMembers() {
  static const DispatchTable<DataRecordset> t({
      {u"EOF", 1, {}, ArgKind::kBoolean, kGet,
       [](DataRecordset& r, std::span<Variant>) { return Variant::Bool(r.Eof()); }},
      {u"Close", 2, {}, ArgKind::kVoid, kMethod,
       [](DataRecordset& r, std::span<Variant>) {
         r.Close();
         return Variant();
       }},
  });
  return t;
}

const DispatchTable<DataConnection>& ConnectionMembers() {
  static const DispatchTable<DataConnection> t({
      {u"Open", 1,
       {In(u"ConnectionString", ArgKind::kText), Optional(u"Option1"), Optional(u"Option2"),
        Optional(u"Credentials")},
       ArgKind::kVoid, kMethod,
       [](DataConnection& c, std::span<Variant> a) {
         c.Open(a[0].ToText(), a[1], a[2], a[3]);
         return Variant();
       }},
      {u"Close", 2, {}, ArgKind::kVoid, kMethod,
       [](DataConnection& c, std::span<Variant>) {
         c.Close();
         return Variant();
       }},
      {u"BeginTrans", 3, {}, ArgKind::kVoid, kMethod,
       [](DataConnection& c, std::span<Variant>) {
         c.BeginTrans();
         return Variant();
       }},
      {u"CommitTrans", 4, {Optional(u"Option")}, ArgKind::kVoid, kMethod,
       [](DataConnection& c, std::span<Variant> a) {
         c.CommitTrans(a[0]);
         return Variant();
       }},
      {u"RollbackTrans", 5, {}, ArgKind::kVoid, kMethod,
       [](DataConnection& c, std::span<Variant>) {
         c.RollbackTrans();
         return Variant();
       }},
      {u"Execute", 6, {In(u"Statement", ArgKind::kText), Optional(u"Option")}, ArgKind::kVoid,
       kMethod,
       [](DataConnection& c, std::span<Variant> a) {
         c.Execute(a[0].ToText(), a[1]);
         return Variant();
       }},
      {u"OpenRecordset", 7,
       {In(u"Query", ArgKind::kText), Optional(u"Mode"), Optional(u"Option1"),
        Optional(u"Option2"), Optional(u"Option3")},
       ArgKind::kObject, kMethod,
       [](DataConnection& c, std::span<Variant> a) {
         Ref<DataRecordset> rs = c.OpenRecordset(a[0].ToText(), a[1], a[2], a[3], a[4]);
         return Variant(Ref<automation::Object>(MakeNamed(std::move(rs), RecordsetMembers())));
       }},
      {u"AdoConnection", 8, {}, ArgKind::kObject, kGet,
       [](DataConnection& c, std::span<Variant>) {
         return Variant(Ref<automation::Object>(c.AdoConnection()));
       }},
  });
  return t;
}

const DispatchTable<UiServices>& UiServicesMembers() {
  static const DispatchTable<UiServices> t({
      {u"GetString", 1, {In(u"Key", ArgKind::kText), In(u"Language", ArgKind::kText)},
       ArgKind::kText, kMethod,
       [](UiServices& u, std::span<Variant> a) {
         return Variant(u.GetString(a[0].ToText(), a[1].ToText()));
       }},
      {u"MessageBox", 2,
       {In(u"Prompt"), Optional(u"Buttons"), Optional(u"Title"), Optional(u"HelpFile"),
        Optional(u"Context")},
       ArgKind::kLong, kMethod,
       [](UiServices& u, std::span<Variant> a) {
         auto text = [](const Variant& v) { return v.IsMissing() ? Text() : v.ToText(); };
         const std::int32_t buttons = a[1].IsMissing() ? 0 : a[1].ToInt32();
         return Variant(u.ShowMessageBox(a[0], buttons, text(a[2]), text(a[3]), a[4]));
       }},
  });
  return t;
}

const DispatchTable<TextCatalog>& TextCatalogMembers() {
  static const DispatchTable<TextCatalog> t({
      {u"GetText", 1, {In(u"Keys")}, ArgKind::kText, kMethod,
       [](TextCatalog& c, std::span<Variant> a) { return Variant(c.GetText(a[0])); }},
  });
  return t;
}

}  // namespace

Ref<automation::Dispatch> DispatchOf(Ref<DataConnection> conn) {
  return MakeNamed(std::move(conn), ConnectionMembers());
}
Ref<automation::Dispatch> DispatchOf(Ref<UiServices> ui) {
  return MakeNamed(std::move(ui), UiServicesMembers());
}
Ref<automation::Dispatch> DispatchOf(Ref<TextCatalog> catalog) {
  return MakeNamed(std::move(catalog), TextCatalogMembers());
}

}  // namespace suite::internal
