// The session state of module JZHY, one copy per thread.
#include "module/state.h"

#include "adodb/late_bound.h"
#include "automation/registry.h"

namespace tqhyjz {

thread_local Ref<host::LoginSession> g_objLogin;
thread_local Ref<host::DataConnection> g_connTarget;
thread_local Ref<host::DataConnection> g_connSource;
thread_local Text g_strPrevYear;
thread_local Text g_strTargetDb;
thread_local Text g_strSourceDb;
thread_local VariantBool g_bHYStarted = automation::kFalse;
thread_local Text g_strMsgLog;

Ref<adodb::Recordset> NewRecordset() {
  return adodb::AsRecordset(automation::CreateObject(adodb::kProgIdRecordset));
}

}  // namespace tqhyjz
