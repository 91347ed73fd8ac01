// UpdateAccountSub: the year turn of a subsystem in the subsystem registry.
#pragma once

#include "host/LoginSession.h"
#include "module/state.h"

namespace tqhyjz {

// Records the year turn of subsystem `code` in tqsystem..UA_ACCOUNT_SUB.
// True when every statement ran; never raises.
bool UpdateAccountSub(Text code, Ref<host::LoginSession>& objLogin);

}  // namespace tqhyjz
