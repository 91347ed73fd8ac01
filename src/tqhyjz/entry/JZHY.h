// Module JZHY: the procedures of the run, over the session state of
// module/state.h.
#pragma once

#include "adodb/adodb.h"
#include "automation/text.h"
#include "automation/variant.h"
#include "engine/UpdateAccountSub.h"
#include "host/LoginSession.h"
#include "module/state.h"

namespace tqhyjz {

// The transaction frame of one carry-forward. True when committed. JZHY
// passes g_objLogin as `objLogin`; the run reads the login through
// g_objLogin itself, so the argument stays only as the design's signature.
bool RunCarryForward(Ref<host::LoginSession>& objLogin);
// Closes and releases both connections; errors pass to the caller.
void CloseSession();
// Opens both connections and checks that HY was started in the previous
// year. True when both are open and prepared and HY was started.
bool OpenSession();
// True when subsystem `code` was started in the previous year.
bool IsSysStarted(const Text& code);
// The value of parameter `name` of subsystem `code` in AccInformation, or
// the empty text when there is none.
Variant GetAccInfo(Ref<adodb::Connection>& conn, Text& code, Text& name);

}  // namespace tqhyjz
