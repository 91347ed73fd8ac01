// Dispatch of the ADO objects: each answers its interface's members by the
// names ADO gives them, so that a late-bound client (adodb/late_bound.h, a
// script) reaches them as it reaches any ADO.
#include "ado/ado.h"
#include "automation/dispatch.h"

namespace ado {
namespace {

using automation::ArgKind;
using automation::DispId;
using automation::InvokeKind;
using automation::Param;

constexpr InvokeKind kGet = InvokeKind::kPropertyGet;
constexpr InvokeKind kPut = InvokeKind::kPropertyPut;
constexpr InvokeKind kMethod = InvokeKind::kMethod;

// A by-value parameter.
Param In(const char16_t* name, ArgKind kind, bool optional = false) {
  return Param{name, kind, false, optional};
}

template <class T>
using Table = automation::DispatchTable<T>;

const Table<Property>& PropertyMembers() {
  static const Table<Property> t({
      {u"Value", 0, {}, ArgKind::kVariant, kGet,
       [](Property& p, std::span<Variant>) { return p.Value(); }},
      {u"Name", 1, {}, ArgKind::kText, kGet,
       [](Property& p, std::span<Variant>) { return Variant(p.Name()); }},
  });
  return t;
}

const Table<Properties>& PropertiesMembers() {
  static const Table<Properties> t({
      {u"Item", 0, {In(u"Index", ArgKind::kVariant)}, ArgKind::kObject, kGet,
       [](Properties& p, std::span<Variant> a) { return Variant(p.Item(a[0])); }},
      {u"Count", 1, {}, ArgKind::kLong, kGet,
       [](Properties& p, std::span<Variant>) { return Variant(p.Count()); }},
  });
  return t;
}

const Table<Field>& FieldMembers() {
  static const Table<Field> t({
      {u"Value", 0, {}, ArgKind::kVariant, kGet,
       [](Field& f, std::span<Variant>) { return f.Value(); }},
      {u"Name", 1, {}, ArgKind::kText, kGet,
       [](Field& f, std::span<Variant>) { return Variant(f.Name()); }},
      {u"Type", 2, {}, ArgKind::kLong, kGet,
       [](Field& f, std::span<Variant>) { return Variant(f.Type()); }},
      {u"Attributes", 3, {}, ArgKind::kLong, kGet,
       [](Field& f, std::span<Variant>) { return Variant(f.Attributes()); }},
      {u"DefinedSize", 4, {}, ArgKind::kLong, kGet,
       [](Field& f, std::span<Variant>) { return Variant(f.DefinedSize()); }},
  });
  return t;
}

const Table<Fields>& FieldsMembers() {
  static const Table<Fields> t({
      {u"Item", 0, {In(u"Index", ArgKind::kVariant)}, ArgKind::kObject, kGet,
       [](Fields& f, std::span<Variant> a) { return Variant(f.Item(a[0])); }},
      {u"Count", 1, {}, ArgKind::kLong, kGet,
       [](Fields& f, std::span<Variant>) { return Variant(f.Count()); }},
  });
  return t;
}

const Table<Recordset>& RecordsetMembers() {
  static const Table<Recordset> t({
      {u"CursorLocation", 1, {}, ArgKind::kLong, kGet,
       [](Recordset& r, std::span<Variant>) { return Variant(r.CursorLocation()); }},
      {u"CursorLocation", 1, {In(u"Value", ArgKind::kLong)}, ArgKind::kVoid, kPut,
       [](Recordset& r, std::span<Variant> a) {
         r.SetCursorLocation(a[0].ToInt32());
         return Variant();
       }},
      {u"Open", 2,
       {In(u"Source", ArgKind::kVariant), In(u"ActiveConnection", ArgKind::kVariant),
        In(u"CursorType", ArgKind::kLong), In(u"LockType", ArgKind::kLong),
        In(u"Options", ArgKind::kLong)},
       ArgKind::kVoid, kMethod,
       [](Recordset& r, std::span<Variant> a) {
         r.Open(a[0], a[1], a[2].ToInt32(), a[3].ToInt32(), a[4].ToInt32());
         return Variant();
       }},
      {u"Close", 3, {}, ArgKind::kVoid, kMethod,
       [](Recordset& r, std::span<Variant>) {
         r.Close();
         return Variant();
       }},
      {u"State", 4, {}, ArgKind::kLong, kGet,
       [](Recordset& r, std::span<Variant>) { return Variant(r.State()); }},
      {u"EOF", 5, {}, ArgKind::kBoolean, kGet,
       [](Recordset& r, std::span<Variant>) { return Variant::Bool(r.Eof()); }},
      {u"Fields", 6, {}, ArgKind::kObject, kGet,
       [](Recordset& r, std::span<Variant>) { return Variant(r.Fields()); }},
  });
  return t;
}

const Table<Connection>& ConnectionMembers() {
  static const Table<Connection> t({
      {u"State", 1, {}, ArgKind::kLong, kGet,
       [](Connection& c, std::span<Variant>) { return Variant(c.State()); }},
      {u"Close", 2, {}, ArgKind::kVoid, kMethod,
       [](Connection& c, std::span<Variant>) {
         c.Close();
         return Variant();
       }},
      {u"CommandTimeout", 3, {}, ArgKind::kLong, kGet,
       [](Connection& c, std::span<Variant>) { return Variant(c.CommandTimeout()); }},
      {u"CommandTimeout", 3, {In(u"Value", ArgKind::kLong)}, ArgKind::kVoid, kPut,
       [](Connection& c, std::span<Variant> a) {
         c.SetCommandTimeout(a[0].ToInt32());
         return Variant();
       }},
      {u"Properties", 4, {}, ArgKind::kObject, kGet,
       [](Connection& c, std::span<Variant>) { return Variant(c.Properties()); }},
  });
  return t;
}

}  // namespace

#define TQ_ADO_DISPATCH(Class, Members)                                                         \
  DispId Class::GetIdOfName(const Text& name) { return Members().IdOf(name); }                 \
  Variant Class::Invoke(DispId id, InvokeKind kind, std::span<Variant> args) {                 \
    return Members().Call(*this, id, kind, args);                                               \
  }

TQ_ADO_DISPATCH(Property, PropertyMembers)
TQ_ADO_DISPATCH(Properties, PropertiesMembers)
TQ_ADO_DISPATCH(Field, FieldMembers)
TQ_ADO_DISPATCH(Fields, FieldsMembers)
TQ_ADO_DISPATCH(Recordset, RecordsetMembers)
TQ_ADO_DISPATCH(Connection, ConnectionMembers)

#undef TQ_ADO_DISPATCH

}  // namespace ado
