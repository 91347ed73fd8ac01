// Pieces of tqsuite.dll shared between its Windows sources; not installed.
#pragma once

#include "automation/object.h"
#include "host/LoginSession.h"

namespace suite::windows {

// The automation name of the login session a host fills (login_session.cpp).
inline constexpr const char16_t* kProgIdLoginSession = u"TQSuite.LoginSession";
inline constexpr automation::Guid kClsidLoginSession{
    0xE805F951, 0x555B, 0x4267, {0x9E, 0x94, 0xA9, 0x35, 0x26, 0x58, 0x16, 0x56}};

// A new login session whose five properties the host sets.
automation::Ref<tqhyjz::host::LoginSession> NewSettableLoginSession();

}  // namespace suite::windows
