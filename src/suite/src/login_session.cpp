// The login session that the host fills: five read-only text properties,
// reachable through the virtual function table and through dispatch.
#include <span>

#include "automation/dispatch.h"
#include "automation/error.h"
#include "suite/suite.h"

namespace suite {
namespace {

using automation::DispId;
using automation::InvokeKind;
using automation::Text;
using automation::Variant;

class LoginSessionImpl final : public tqhyjz::host::LoginSession {
 public:
  explicit LoginSessionImpl(LoginFields fields) : fields_(std::move(fields)) {}

  Text Password() override { return fields_.password; }
  Text AccountId() override { return fields_.account_id; }
  Text LoginYear() override { return fields_.login_year; }
  Text ConnectionString() override { return fields_.connection_string; }
  Text LanguageId() override { return fields_.language_id; }

  DispId GetIdOfName(const Text& name) override { return Members().IdOf(name); }

  // Every member is a property get; a get may also come as a method call
  // (the platform's late binding asks for either). Assigning one raises 438,
  // as for a property that has no put.
  Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override {
    if (kind == InvokeKind::kPropertyPut) automation::Raise(automation::kErrNoSuchMember);
    return Members().Call(*this, id, args);
  }

 private:
  using Table = automation::DispatchTable<LoginSessionImpl>;
  static const Table& Members() {
    // Ids in the declared order of the interface.
    static const Table table({
        {u"Password", 1, 0,
         [](LoginSessionImpl& s, std::span<Variant>) -> Variant { return s.Password(); }},
        {u"AccountId", 2, 0,
         [](LoginSessionImpl& s, std::span<Variant>) -> Variant { return s.AccountId(); }},
        {u"LoginYear", 3, 0,
         [](LoginSessionImpl& s, std::span<Variant>) -> Variant { return s.LoginYear(); }},
        {u"ConnectionString", 4, 0,
         [](LoginSessionImpl& s, std::span<Variant>) -> Variant { return s.ConnectionString(); }},
        {u"LanguageId", 5, 0,
         [](LoginSessionImpl& s, std::span<Variant>) -> Variant { return s.LanguageId(); }},
    });
    return table;
  }

  const LoginFields fields_;
};

}  // namespace

automation::Ref<tqhyjz::host::LoginSession> MakeLoginSession(LoginFields fields) {
  return automation::MakeRef<LoginSessionImpl>(std::move(fields));
}

}  // namespace suite
