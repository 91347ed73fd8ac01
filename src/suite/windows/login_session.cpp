// The login session of tqsuite.dll ("TQSuite.LoginSession"): the five
// properties the component reads, each settable by the host (a script), so
// that a host without the suite's login dialog fills one itself.
//
// The password should not be in the host's text: until the host assigns
// Password, reading it gives the setting, read at each read:
// the environment variable TQSUITE_PASSWORD of the process when it is set,
// else the first line of the file tqsuite.password in the folder of
// tqsuite.dll (kept readable only by the users who run the suite), else
// the empty text. Assigning LanguageId also sets the language in which the
// text catalogue answers (the catalogue follows the session's user).
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>

#include "automation/dispatch.h"
#include "suite/suite.h"
#include "suite_internal.h"
#include "windows/suite_windows.h"

namespace suite::windows {
namespace {

using automation::ArgKind;
using automation::DispId;
using automation::InvokeKind;
using automation::Param;
using automation::Text;
using automation::Variant;

Text PasswordSetting() {
  if (const char* env = std::getenv("TQSUITE_PASSWORD"); env != nullptr)
    return Text(std::string(env));
  if (auto folder = internal::LibraryFolder()) {
    std::ifstream in(*folder / "tqsuite.password", std::ios::binary);
    std::string line;
    if (in && std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Text(line);
    }
  }
  return Text();
}

class SettableLoginSession final : public tqhyjz::host::LoginSession {
 public:
  Text Password() override { return password_set_ ? password_ : PasswordSetting(); }
  Text AccountId() override { return account_id_; }
  Text LoginYear() override { return login_year_; }
  Text ConnectionString() override { return connection_string_; }
  Text LanguageId() override { return language_id_; }

  DispId GetIdOfName(const Text& name) override { return Members().IdOf(name); }
  Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override {
    return Members().Call(*this, id, kind, args);
  }

 private:
  using Table = automation::DispatchTable<SettableLoginSession>;
  using Field = Text SettableLoginSession::*;

  // A property's get and put entries over one field.
  static void AddProperty(std::vector<Table::Member>& out, const char16_t* name, DispId id,
                          Field field) {
    out.emplace_back(name, id, std::vector<Param>{}, ArgKind::kText, InvokeKind::kPropertyGet,
                     [field](SettableLoginSession& s, std::span<Variant>) {
                       return Variant(s.*field);
                     });
    out.emplace_back(name, id, std::vector<Param>{Param{u"Value", ArgKind::kText, false, false}},
                     ArgKind::kVoid, InvokeKind::kPropertyPut,
                     [field](SettableLoginSession& s, std::span<Variant> a) {
                       s.*field = a[0].ToText();
                       return Variant();
                     });
  }

  static const Table& Members() {
    static const Table table([] {
      std::vector<Table::Member> m;
      // Password's get reads the setting until it is assigned.
      m.emplace_back(u"Password", 1, std::vector<Param>{}, ArgKind::kText,
                     InvokeKind::kPropertyGet,
                     [](SettableLoginSession& s, std::span<Variant>) {
                       return Variant(s.Password());
                     });
      m.emplace_back(u"Password", 1,
                     std::vector<Param>{Param{u"Value", ArgKind::kText, false, false}},
                     ArgKind::kVoid, InvokeKind::kPropertyPut,
                     [](SettableLoginSession& s, std::span<Variant> a) {
                       s.password_ = a[0].ToText();
                       s.password_set_ = true;
                       return Variant();
                     });
      AddProperty(m, u"AccountId", 2, &SettableLoginSession::account_id_);
      AddProperty(m, u"LoginYear", 3, &SettableLoginSession::login_year_);
      AddProperty(m, u"ConnectionString", 4, &SettableLoginSession::connection_string_);
      m.emplace_back(u"LanguageId", 5, std::vector<Param>{}, ArgKind::kText,
                     InvokeKind::kPropertyGet,
                     [](SettableLoginSession& s, std::span<Variant>) {
                       return Variant(s.language_id_);
                     });
      m.emplace_back(u"LanguageId", 5,
                     std::vector<Param>{Param{u"Value", ArgKind::kText, false, false}},
                     ArgKind::kVoid, InvokeKind::kPropertyPut,
                     [](SettableLoginSession& s, std::span<Variant> a) {
                       s.language_id_ = a[0].ToText();
                       SetCatalogLanguage(s.language_id_);
                       return Variant();
                     });
      return m;
    }());
    return table;
  }

  Text password_;
  bool password_set_ = false;
  Text account_id_;
  Text login_year_;
  Text connection_string_;
  Text language_id_;
};

}  // namespace

automation::Ref<tqhyjz::host::LoginSession> NewSettableLoginSession() {
  return automation::MakeRef<SettableLoginSession>();
}

}  // namespace suite::windows
