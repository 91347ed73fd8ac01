// clsJZHY: the entry object, its dispatch and its class factory.
#include "entry/clsJZHY.h"

#include "entry/ShownDescription.h"
#include "entry/JZHY.h"
#include "host/LateBound.h"
#include "messages/mdlPublic.h"

namespace tqhyjz {

namespace {

// The login session that `objLogin` refers to: an empty reference for
// Empty, Nothing or a missing argument; the object itself, or the object
// reached late-bound by the login session's names (a login session of
// another COM server); 13 (Type mismatch) for anything that is neither, as
// a typed parameter refuses it.
Ref<host::LoginSession> LoginOf(const Variant& objLogin) {
  if (objLogin.IsEmpty() || objLogin.IsMissing()) return {};
  if (!objLogin.IsObject()) automation::Raise(automation::kErrTypeMismatch);
  Ref<automation::Object> obj = objLogin.ToObject();
  if (!obj) return {};
  return host::AsLoginSession(obj);
}

// JZHY's procedure body with its error path.
bool EntryJZHY(Ref<host::LoginSession>& objLogin) {
  try {
    if (!objLogin) {
      // No login: the text is looked up in en-US, whatever the session's
      // language; nothing of the session is touched.
      const Text strMsg = GetUiString(u"N6.SCM.TQGXLJZ.clsjzsn.00514", u"en-US");
      Text strTitle;
      ShowMsg(strMsg, 0, strTitle);
      return false;
    }
    g_strLanguage = objLogin->LanguageId();
    if (g_strLanguage.IsEmpty()) g_strLanguage = u"zh-CN";
    g_objLogin = objLogin;
    return RunCarryForward(g_objLogin);
  } catch (...) {
    const automation::Error err = automation::CurrentError();
    // The references are dropped without Close: the connections may be in
    // any state here.
    if (g_connTarget) g_connTarget.Reset();
    if (g_connSource) g_connSource.Reset();
    if (err.Number() != 0) {
      Text strTitle;
      // Not caught: an error here makes the host's call fail with it.
      ShowMsg(ShownDescription(err), 0, strTitle);
    }
    return false;
  }
}

class clsJZHYFactory final : public automation::ClassFactory {
 public:
  Ref<automation::Object> CreateInstance() override {
    return Ref<automation::Object>(automation::MakeRef<clsJZHY>());
  }

 private:
  ModuleObject module_object_;
};

}  // namespace

automation::VariantBool clsJZHY::JZHY(Variant& objLogin) {
  Ref<host::LoginSession> login = LoginOf(objLogin);
  return EntryJZHY(login) ? automation::kTrue : automation::kFalse;
}

automation::VariantBool clsJZHY::getTransferMsg(Text& strMsg) {
  strMsg = g_strMsgLog;
  return automation::kFalse;
}

const automation::DispatchTable<clsJZHY>& clsJZHY::Members() {
  using automation::ArgKind;
  using automation::InvokeKind;
  static const automation::DispatchTable<clsJZHY> table({
      {u"JZHY", 0x60030000, {{u"objLogin", ArgKind::kObject, true}}, ArgKind::kBoolean,
       InvokeKind::kMethod,
       [](clsJZHY& self, std::span<Variant> args) {
         return Variant::Bool(self.JZHY(args[0]) != automation::kFalse);
       }},
      {u"getTransferMsg", 0x60030001, {{u"strMsg", ArgKind::kText, true}}, ArgKind::kBoolean,
       InvokeKind::kMethod,
       [](clsJZHY& self, std::span<Variant> args) {
         Text strMsg;
         const automation::VariantBool result = self.getTransferMsg(strMsg);
         args[0] = Variant(std::move(strMsg));
         return Variant::Bool(result != automation::kFalse);
       }},
  });
  return table;
}

automation::DispId clsJZHY::GetIdOfName(const Text& name) { return Members().IdOf(name); }

Variant clsJZHY::Invoke(automation::DispId id, automation::InvokeKind kind,
                        std::span<Variant> args) {
  return Members().Call(*this, id, kind, args);
}

Ref<automation::ClassFactory> NewClsJZHYFactory() {
  return Ref<automation::ClassFactory>(automation::MakeRef<clsJZHYFactory>());
}

}  // namespace tqhyjz
