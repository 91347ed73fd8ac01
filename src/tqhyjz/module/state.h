// The session state of a carry-forward (module JZHY's variables), one copy
// per thread (the component is apartment-threaded; nothing here is locked),
// and how the component reaches its connections and recordsets. Part of the
// component's bottom floor (module/), which every folder may include.
#pragma once

#include "adodb/adodb.h"
#include "automation/error.h"
#include "automation/object.h"
#include "automation/text.h"
#include "automation/variant.h"
#include "host/DataConnection.h"
#include "host/LoginSession.h"

namespace tqhyjz {

using automation::Ref;
using automation::Text;
using automation::Variant;
using automation::VariantBool;

// The host's login session of the last JZHY call with a login.
extern thread_local Ref<host::LoginSession> g_objLogin;
// Connection to the login (new-year) account database; carries every
// statement and the transaction of a run.
extern thread_local Ref<host::DataConnection> g_connTarget;
// Connection to the previous-year account database; carries the start check.
extern thread_local Ref<host::DataConnection> g_connSource;
extern thread_local Text g_strPrevYear;
extern thread_local Text g_strTargetDb;
extern thread_local Text g_strSourceDb;
extern thread_local VariantBool g_bHYStarted;
// Every message shown on this thread, appended in order; never cleared.
extern thread_local Text g_strMsgLog;

// The object `ref` refers to; raises 91 (Object variable not set) when it
// refers to none, as using an unset object variable does.
template <class T>
T& Use(const Ref<T>& ref) {
  if (!ref) automation::Raise(automation::kErrObjectNotSet);
  return *ref;
}
// The new-year connection of the run (g_connTarget) and the previous-year
// one (g_connSource); each raises 91 when it is not open.
inline host::DataConnection& Target() { return Use(g_connTarget); }
inline host::DataConnection& Source() { return Use(g_connSource); }

// A new, closed recordset of the ADO registered under the automation name
// "ADODB.Recordset" (adodb::kProgIdRecordset): the ADO whose connections the
// suite's data access hands out. An object there without the recordset
// interface is called late-bound by ADO's names. Raises 429 when no ADO is
// registered, 13 when the object created there answers no dispatch.
Ref<adodb::Recordset> NewRecordset();

}  // namespace tqhyjz
