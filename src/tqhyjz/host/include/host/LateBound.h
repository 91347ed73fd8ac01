// The suite's interfaces over objects reached only late-bound: an object
// that answers the design's member names through Dispatch (GetIdOfName,
// Invoke), as the suite's own components do through IDispatch where they
// are installed, and as every object of another COM server does when it
// reaches the component through the runtime's COM back end. Each call of an
// interface is the one call by name that a late-bound client makes, with
// every optional argument passed (Missing where the component leaves it
// out); errors raised by the object pass unchanged. Header only.
//
// The As... functions give an object's own interface when it has one (the
// suite linked into the same process) and otherwise the adapter.
#pragma once

#include <array>
#include <span>
#include <utility>
#include <vector>

#include "adodb/late_bound.h"
#include "automation/dispatch.h"
#include "automation/error.h"
#include "host/DataConnection.h"
#include "host/LoginSession.h"
#include "host/UiServices.h"

namespace tqhyjz::host {

namespace late_bound_detail {

using automation::Dispatch;
using automation::InvokeKind;
using automation::Ref;
using automation::Text;
using automation::Variant;

// The calls by name of one adapter on the object it stands for.
class Target {
 public:
  explicit Target(Ref<Dispatch> target) : target_(std::move(target)) {}
  Variant Get(const char16_t* name) const { return By(name, {}, InvokeKind::kPropertyGet); }
  Variant Call(const char16_t* name, std::vector<Variant> args = {}) const {
    return By(name, std::move(args), InvokeKind::kMethod);
  }
  const Ref<Dispatch>& Object() const { return target_; }

 private:
  Variant By(const char16_t* name, std::vector<Variant> args, InvokeKind kind) const {
    return target_->InvokeByName(name, args, kind);
  }
  Ref<Dispatch> target_;
};

// The object's Dispatch, or an empty reference.
inline Ref<Dispatch> DispatchOf(const Ref<automation::Object>& obj) {
  return obj ? automation::QueryRef<Dispatch>(obj) : Ref<Dispatch>();
}

class LateLoginSession final : public LoginSession {
 public:
  explicit LateLoginSession(Ref<Dispatch> target) : t_(std::move(target)) {}
  Text Password() override { return t_.Get(u"Password").ToText(); }
  Text AccountId() override { return t_.Get(u"AccountId").ToText(); }
  Text LoginYear() override { return t_.Get(u"LoginYear").ToText(); }
  Text ConnectionString() override { return t_.Get(u"ConnectionString").ToText(); }
  Text LanguageId() override { return t_.Get(u"LanguageId").ToText(); }
  automation::DispId GetIdOfName(const Text& name) override {
    return t_.Object()->GetIdOfName(name);
  }
  Variant Invoke(automation::DispId id, InvokeKind kind, std::span<Variant> args) override {
    return t_.Object()->Invoke(id, kind, args);
  }

 private:
  Target t_;
};

class LateDataRecordset final : public DataRecordset {
 public:
  explicit LateDataRecordset(Ref<Dispatch> target) : t_(std::move(target)) {}
  bool Eof() override { return t_.Get(u"EOF").ToBool(); }
  void Close() override { t_.Call(u"Close"); }

 private:
  Target t_;
};

class LateDataConnection final : public DataConnection {
 public:
  explicit LateDataConnection(Ref<Dispatch> target) : t_(std::move(target)) {}
  void Open(const Text& connection_string, const Variant& option1, const Variant& option2,
            const Variant& credentials) override {
    t_.Call(u"Open", {Variant(connection_string), option1, option2, credentials});
  }
  void Close() override { t_.Call(u"Close"); }
  void BeginTrans() override { t_.Call(u"BeginTrans"); }
  void CommitTrans(const Variant& option) override { t_.Call(u"CommitTrans", {option}); }
  void RollbackTrans() override { t_.Call(u"RollbackTrans"); }
  void Execute(const Text& statement, const Variant& option) override {
    t_.Call(u"Execute", {Variant(statement), option});
  }
  Ref<DataRecordset> OpenRecordset(const Text& query, const Variant& mode, const Variant& opt1,
                                   const Variant& opt2, const Variant& opt3) override {
    const Variant rs = t_.Call(u"OpenRecordset", {Variant(query), mode, opt1, opt2, opt3});
    Ref<Dispatch> d = rs.IsObject() ? DispatchOf(rs.ToObject()) : Ref<Dispatch>();
    if (!d) automation::Raise(automation::kErrTypeMismatch);
    return Ref<DataRecordset>(new LateDataRecordset(std::move(d)));
  }
  Ref<adodb::Connection> AdoConnection() override {
    const Variant conn = t_.Get(u"AdoConnection");
    if (!conn.IsObject()) automation::Raise(automation::kErrTypeMismatch);
    return adodb::AsConnection(conn.ToObject());
  }

 private:
  Target t_;
};

class LateUiServices final : public UiServices {
 public:
  explicit LateUiServices(Ref<Dispatch> target) : t_(std::move(target)) {}
  Text GetString(const Text& key, const Text& language) override {
    return t_.Call(u"GetString", {Variant(key), Variant(language)}).ToText();
  }
  std::int32_t ShowMessageBox(const Variant& prompt, std::int32_t buttons, const Text& title,
                              const Text& help_file, const Variant& context) override {
    return t_
        .Call(u"MessageBox",
              {prompt, Variant(buttons), Variant(title), Variant(help_file), context})
        .ToInt32();
  }

 private:
  Target t_;
};

class LateTextCatalog final : public TextCatalog {
 public:
  explicit LateTextCatalog(Ref<Dispatch> target) : t_(std::move(target)) {}
  Text GetText(const Variant& keys) override { return t_.Call(u"GetText", {keys}).ToText(); }

 private:
  Target t_;
};

// `obj` as I: its own interface, else `Late` over its Dispatch; 13 (Type
// mismatch) for an object that has neither.
template <class I, class Late>
Ref<I> As(const Ref<automation::Object>& obj) {
  if (Ref<I> typed = automation::QueryRef<I>(obj)) return typed;
  Ref<Dispatch> d = DispatchOf(obj);
  if (!d) automation::Raise(automation::kErrTypeMismatch);
  return Ref<I>(new Late(std::move(d)));
}

}  // namespace late_bound_detail

// A login session reached late-bound must answer every one of the five
// names: an object that lacks one is refused with 13 (Type mismatch) before
// anything is read, as a parameter typed as the login session refuses it.
inline automation::Ref<LoginSession> AsLoginSession(
    const automation::Ref<automation::Object>& obj) {
  if (automation::Ref<LoginSession> typed = automation::QueryRef<LoginSession>(obj)) return typed;
  automation::Ref<automation::Dispatch> d = late_bound_detail::DispatchOf(obj);
  if (!d) automation::Raise(automation::kErrTypeMismatch);
  for (const char16_t* name :
       {u"Password", u"AccountId", u"LoginYear", u"ConnectionString", u"LanguageId"}) {
    try {
      d->GetIdOfName(name);
    } catch (const automation::Error&) {
      automation::Raise(automation::kErrTypeMismatch);
    }
  }
  return automation::Ref<LoginSession>(new late_bound_detail::LateLoginSession(std::move(d)));
}

inline automation::Ref<DataConnection> AsDataConnection(
    const automation::Ref<automation::Object>& obj) {
  return late_bound_detail::As<DataConnection, late_bound_detail::LateDataConnection>(obj);
}
inline automation::Ref<UiServices> AsUiServices(const automation::Ref<automation::Object>& obj) {
  return late_bound_detail::As<UiServices, late_bound_detail::LateUiServices>(obj);
}
inline automation::Ref<TextCatalog> AsTextCatalog(const automation::Ref<automation::Object>& obj) {
  return late_bound_detail::As<TextCatalog, late_bound_detail::LateTextCatalog>(obj);
}

}  // namespace tqhyjz::host
