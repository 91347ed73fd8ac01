// LoginSession: the host's login session, as the component reads it.
//
// An automation object with five read-only text properties, declared in this
// order. The component never creates or changes one. A getter that fails
// raises an automation::Error, which the reading procedure's error path
// receives.
#pragma once

#include "automation/dispatch.h"
#include "automation/text.h"

namespace tqhyjz::host {

inline constexpr automation::Guid kIidLoginSession{
    0x66683D71, 0xB469, 0x4ADE, {0x8A, 0x38, 0x19, 0x78, 0xD7, 0x34, 0x25, 0x4E}};

class LoginSession : public automation::Dispatch {
 public:
  static constexpr automation::Guid kIid = kIidLoginSession;

  // Database password, passed to DataConnection::Open as ";PWD=" + password.
  virtual automation::Text Password() = 0;
  // Account identifier.
  virtual automation::Text AccountId() = 0;
  // Fiscal year of the login as four-digit numeric text.
  virtual automation::Text LoginYear() = 0;
  // Opens the login (new-year) account database; contains that database's
  // name exactly as the opened connection reports it in "Initial Catalog".
  virtual automation::Text ConnectionString() = 0;
  // Language tag of the user ("zh-CN", "en-US"); may be empty.
  virtual automation::Text LanguageId() = 0;

  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<LoginSession*>(this);
    return Dispatch::QueryInterface(iid);
  }
};

}  // namespace tqhyjz::host
