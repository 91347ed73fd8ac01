// The component masks secrets in the error descriptions it shows: an
// outside object (the host's login session, the suite's text component)
// that raises with a password in its description, unmasked, reaches the
// message box and the message log with the password masked.
//
// Its own program: it replaces the suite's text and message-box component
// in this process for its cases.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "automation/error.h"
#include "automation/registry.h"
#include "entry/clsJZHY.h"
#include "entry_fixture.h"
#include "host/UiServices.h"
#include "suite/suite.h"

namespace tqtest {
namespace {

using automation::Ref;
using automation::Text;
using automation::Variant;

constexpr char16_t kSecret[] = u"Geheim#42";
// A description as a component that does not mask might raise it.
const Text kLeak = Text(u"cannot reach db1 (Data Source=db1;User ID=sa;Password=") + kSecret +
                   u";PWD=" + kSecret + u")";

// Which of the outside object's calls raises kLeak.
enum class Leak { kLanguage, kSecondConnectionString, kClosingText };

// A login session of the host that raises kLeak from one property, and
// otherwise answers as the real one does.
class LeakyLogin final : public tqhyjz::host::LoginSession {
 public:
  LeakyLogin(Ref<tqhyjz::host::LoginSession> real, Leak leak)
      : real_(std::move(real)), leak_(leak) {}
  Text Password() override { return real_->Password(); }
  Text AccountId() override { return real_->AccountId(); }
  Text LoginYear() override { return real_->LoginYear(); }
  Text ConnectionString() override {
    if (leak_ == Leak::kSecondConnectionString && ++connection_reads_ == 2)
      automation::Raise(automation::kErrAutomation, kLeak);
    return real_->ConnectionString();
  }
  Text LanguageId() override {
    if (leak_ == Leak::kLanguage) automation::Raise(automation::kErrAutomation, kLeak);
    return real_->LanguageId();
  }
  automation::DispId GetIdOfName(const Text&) override {
    automation::Raise(automation::kErrNoSuchMember);
  }
  Variant Invoke(automation::DispId, automation::InvokeKind, std::span<Variant>) override {
    automation::Raise(automation::kErrNoSuchMember);
  }

 private:
  Ref<tqhyjz::host::LoginSession> real_;
  Leak leak_;
  int connection_reads_ = 0;
};

// The suite's text and message-box component, wrapped: its message boxes
// are recorded (and answered OK at once), and the closing text of a run
// raises kLeak when asked to.
class RecordingUi final : public tqhyjz::host::UiServices {
 public:
  RecordingUi(Ref<tqhyjz::host::UiServices> real, bool leak_closing_text, std::vector<Text>* boxes)
      : real_(std::move(real)), leak_(leak_closing_text), boxes_(boxes) {}
  Text GetString(const Text& key, const Text& language) override {
    if (leak_ && key == Text(u"N6.SCM.TQGXLJZ.jzsn.00311"))
      automation::Raise(automation::kErrAutomation, kLeak);
    return real_->GetString(key, language);
  }
  std::int32_t ShowMessageBox(const Variant& prompt, std::int32_t, const Text&, const Text&,
                          const Variant&) override {
    boxes_->push_back(prompt.ToText());
    return 1;
  }

 private:
  Ref<tqhyjz::host::UiServices> real_;
  bool leak_;
  std::vector<Text>* boxes_;
};

class UiFactory final : public automation::ClassFactory {
 public:
  explicit UiFactory(std::function<Ref<automation::Object>()> make) : make_(std::move(make)) {}
  Ref<automation::Object> CreateInstance() override { return make_(); }

 private:
  std::function<Ref<automation::Object>()> make_;
};

constexpr automation::Guid kRecordingUiClsid{
    0x5E0B7A10, 0x3C2D, 0x4E8F, {0x9A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

class Masking : public EntryFixture {
 protected:
  ~Masking() override {
    automation::UnregisterLocalClass(kRecordingUiClsid);
    suite::RegisterClassesInProcess();
  }
};

TEST_F(Masking, PasswordsInOutsideDescriptionsAreMaskedInTheBoxAndTheLog) {
  struct Case {
    const char* name;
    Leak leak;
  };
  const Case cases[] = {
      {"the login's language (the entry's error path)", Leak::kLanguage},
      {"the login's connection string (the session's error path)", Leak::kSecondConnectionString},
      {"the suite's closing text after the commit (the run's error path)", Leak::kClosingText},
  };
  world_->SetHYStart("'2025-01-01'");
  const auto real_ui =
      automation::CreateObjectAs<tqhyjz::host::UiServices>(tqhyjz::host::kProgIdUiServices);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Text> boxes;
    automation::RegisterLocalClass(
        Text(tqhyjz::host::kProgIdUiServices), kRecordingUiClsid,
        automation::MakeRef<UiFactory>([&]() -> Ref<automation::Object> {
          return Ref<automation::Object>(
              automation::MakeRef<RecordingUi>(real_ui, c.leak == Leak::kClosingText, &boxes));
        }));
    Text log;
    bool result = true;
    // A thread of its own: the component keeps the suite's text component
    // and its message log per thread.
    std::thread([&] {
      ResetModuleState();
      Ref<tqhyjz::clsJZHY> entry = automation::MakeRef<tqhyjz::clsJZHY>();
      Ref<automation::Object> login(automation::MakeRef<LeakyLogin>(world_->Login(), c.leak));
      Variant argument(login);
      result = entry->JZHY(argument) != automation::kFalse;
      log = tqhyjz::g_strMsgLog;
      ResetModuleState();
    }).join();
    EXPECT_FALSE(result);
    Text shown;
    for (const Text& box : boxes) shown += box;
    for (const auto& [what, text] :
         {std::pair{"message box", shown}, std::pair{"message log", log}}) {
      EXPECT_NE(text.Find(u"cannot reach db1 (Data Source=db1;User ID=sa;"), std::u16string::npos)
          << what << ": " << text.ToUtf8();
      EXPECT_EQ(text.Find(kSecret), std::u16string::npos) << what << ": " << text.ToUtf8();
    }
  }
}

}  // namespace
}  // namespace tqtest
