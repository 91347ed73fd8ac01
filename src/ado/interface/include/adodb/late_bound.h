// The ADO interfaces over an ADO reached only late-bound: an automation
// object that answers ADO's names through Dispatch (GetIdOfName, Invoke),
// as a platform's ADO does through IDispatch. Each call of the interface is
// the one call by name that a late-bound client makes; an object the call
// returns (a recordset's Fields, an item) is reached late-bound too. Errors
// raised by the object pass unchanged. Header only.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "adodb/adodb.h"
#include "automation/error.h"

namespace adodb {

namespace late_bound_detail {

// Forwards the adapter's own Dispatch to the object it stands for, and
// calls that object's members by name.
template <class I>
class Adapter : public I {
 public:
  explicit Adapter(Ref<automation::Dispatch> target) : target_(std::move(target)) {}

  automation::DispId GetIdOfName(const Text& name) override { return target_->GetIdOfName(name); }
  Variant Invoke(automation::DispId id, automation::InvokeKind kind,
                 std::span<Variant> args) override {
    return target_->Invoke(id, kind, args);
  }
  // The object itself, so that it is what another object of the same ADO
  // receives (a recordset's ActiveConnection).
  const Ref<automation::Dispatch>& Target() const { return target_; }

 protected:
  Variant Get(const char16_t* name, std::vector<Variant> args = {}) const {
    return target_->InvokeByName(name, args, automation::InvokeKind::kPropertyGet);
  }
  Variant Call(const char16_t* name, std::vector<Variant> args = {}) const {
    return target_->InvokeByName(name, args, automation::InvokeKind::kMethod);
  }
  void Put(const char16_t* name, Variant value) const {
    std::vector<Variant> args{std::move(value)};
    target_->InvokeByName(name, args, automation::InvokeKind::kPropertyPut);
  }

 private:
  Ref<automation::Dispatch> target_;
};

// The Dispatch of the object `value` holds; raises 13 when it holds none.
inline Ref<automation::Dispatch> DispatchOf(const Variant& value) {
  Ref<automation::Dispatch> d;
  if (value.IsObject()) d = automation::QueryRef<automation::Dispatch>(value.ToObject());
  if (!d) automation::Raise(automation::kErrTypeMismatch);
  return d;
}

class LateProperty final : public Adapter<Property> {
 public:
  using Adapter::Adapter;
  Text Name() const override { return Get(u"Name").ToText(); }
  Variant Value() const override { return Get(u"Value"); }
};

class LateProperties final : public Adapter<Properties> {
 public:
  using Adapter::Adapter;
  std::int32_t Count() const override { return Get(u"Count").ToInt32(); }
  Ref<Property> Item(const Variant& index) const override {
    return Ref<Property>(new LateProperty(DispatchOf(Get(u"Item", {index}))));
  }
};

class LateField final : public Adapter<Field> {
 public:
  using Adapter::Adapter;
  Text Name() const override { return Get(u"Name").ToText(); }
  std::int32_t Type() const override { return Get(u"Type").ToInt32(); }
  std::int32_t Attributes() const override { return Get(u"Attributes").ToInt32(); }
  std::int32_t DefinedSize() const override { return Get(u"DefinedSize").ToInt32(); }
  Variant Value() const override { return Get(u"Value"); }
};

class LateFields final : public Adapter<Fields> {
 public:
  using Adapter::Adapter;
  std::int32_t Count() const override { return Get(u"Count").ToInt32(); }
  Ref<Field> Item(const Variant& index) const override {
    return Ref<Field>(new LateField(DispatchOf(Get(u"Item", {index}))));
  }
};

// A connection given to a late-bound object goes as the object itself.
inline Variant Unwrapped(const Variant& value);

class LateRecordset final : public Adapter<Recordset> {
 public:
  using Adapter::Adapter;
  std::int32_t CursorLocation() const override { return Get(u"CursorLocation").ToInt32(); }
  void SetCursorLocation(std::int32_t location) override { Put(u"CursorLocation", location); }
  void Open(const Variant& source, const Variant& active_connection, std::int32_t cursor_type,
            std::int32_t lock_type, std::int32_t options) override {
    Call(u"Open", {source, Unwrapped(active_connection), cursor_type, lock_type, options});
  }
  void Close() override { Call(u"Close"); }
  std::int32_t State() const override { return Get(u"State").ToInt32(); }
  bool Eof() const override { return Get(u"EOF").ToBool(); }
  Ref<adodb::Fields> Fields() const override {
    return Ref<adodb::Fields>(new LateFields(DispatchOf(Get(u"Fields"))));
  }
};

// Answered by LateConnection alone, so that it is recognised whatever
// library made it.
inline constexpr automation::Guid kIidLateConnection{
    0x4D81C2E6, 0x0B9A, 0x4F37, {0xA8, 0x5E, 0x36, 0xD1, 0x7C, 0x02, 0xB9, 0x4A}};

class LateConnection final : public Adapter<Connection> {
 public:
  using Adapter::Adapter;
  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIidLateConnection) return this;
    return Adapter::QueryInterface(iid);
  }
  std::int32_t State() const override { return Get(u"State").ToInt32(); }
  void Close() override { Call(u"Close"); }
  std::int32_t CommandTimeout() const override { return Get(u"CommandTimeout").ToInt32(); }
  void SetCommandTimeout(std::int32_t seconds) override { Put(u"CommandTimeout", seconds); }
  Ref<adodb::Properties> Properties() const override {
    return Ref<adodb::Properties>(new LateProperties(DispatchOf(Get(u"Properties"))));
  }
};

inline Variant Unwrapped(const Variant& value) {
  if (!value.IsObject()) return value;
  const Ref<automation::Object> obj = value.ToObject();
  if (!obj) return value;
  if (void* late = obj->QueryInterface(kIidLateConnection))
    return Variant(Ref<automation::Object>(static_cast<LateConnection*>(late)->Target()));
  return value;
}

}  // namespace late_bound_detail

// `target` reached late-bound as a Recordset or a Connection, whatever
// else it answers: every call goes by ADO's names.
inline Ref<Recordset> LateBoundRecordset(Ref<automation::Dispatch> target) {
  return Ref<Recordset>(new late_bound_detail::LateRecordset(std::move(target)));
}
inline Ref<Connection> LateBoundConnection(Ref<automation::Dispatch> target) {
  return Ref<Connection>(new late_bound_detail::LateConnection(std::move(target)));
}

// `obj` as a Recordset: its own interface when it has one, otherwise its
// Dispatch reached late-bound by ADO's names. Raises 13 when it is neither.
inline Ref<Recordset> AsRecordset(const Ref<automation::Object>& obj) {
  if (Ref<Recordset> typed = automation::QueryRef<Recordset>(obj)) return typed;
  return LateBoundRecordset(late_bound_detail::DispatchOf(Variant(obj)));
}

// `obj` as a Connection, in the same way.
inline Ref<Connection> AsConnection(const Ref<automation::Object>& obj) {
  if (Ref<Connection> typed = automation::QueryRef<Connection>(obj)) return typed;
  return LateBoundConnection(late_bound_detail::DispatchOf(Variant(obj)));
}

}  // namespace adodb
