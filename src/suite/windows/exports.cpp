// The in-process server exports of tqsuite.dll: the suite's classes that the
// component creates by name, as COM classes, and the login session and the
// recordset a host needs beside them.
//
// - TQSuite.LoginSession: the login session a host (a script) fills;
// - TQSuite.DataConnection: the data connection, on the project's ADO
//   objects and their ODBC provider over odbc32 (the connection string's
//   Driver key names the machine's SQL Server ODBC driver);
// - TQSuite.TextCatalog and TQSuite.UiServices: the resource catalogue
//   beside this DLL (catalog.json) and the system's message box;
// - R6IVOrOzirEvir.clsCarryforward: the host's carry-forward class, which
//   each run creates and releases;
// - ADODB.Recordset: the project's recordset, on whose connections (the
//   data connection's AdoConnection) the component opens its queries, so
//   that connection and recordset come from the same ADO. It takes the
//   platform's name in place of the platform's ADO (Wine's has no rows to
//   give), which suits a test machine: a Windows installation of the suite
//   uses the platform's ADO for both connection and recordset, with the
//   suite's own components, and does not register this DLL.
//
// Every class is apartment-threaded. DllCanUnloadNow answers S_OK only when
// no COM object of this DLL is alive and no server lock is held. No C++
// exception crosses these functions: failures become result codes.
#include <olectl.h>

#include <functional>
#include <mutex>

#include "ado/ado.h"
#include "automation/com.h"
#include "data_connection.h"
#include "host/ProgIds.h"
#include "odbc/odbc_provider.h"
#include "suite_internal.h"
#include "windows/suite_windows.h"

namespace {

namespace com = automation::com;
using automation::Guid;
using automation::Object;
using automation::Ref;

// The ODBC provider answers the connection strings of SQL Server's
// providers (SQLOLEDB, ...); registered once, before the first connection.
void RegisterProviderOnce() {
  static std::once_flag once;
  std::call_once(once, [] { odbc::RegisterProvider(); });
}

struct ServerClass {
  const char16_t* prog_id;
  const Guid* clsid;
  const char16_t* description;
  std::function<Ref<Object>()> make;
};

const ServerClass* Classes(std::size_t* count) {
  namespace internal = suite::internal;
  static const ServerClass classes[] = {
      {suite::windows::kProgIdLoginSession, &suite::windows::kClsidLoginSession,
       u"Suite login session",
       [] { return Ref<Object>(suite::windows::NewSettableLoginSession()); }},
      {tqhyjz::host::kProgIdDataConnection, &internal::kClsidDataConnection,
       u"Suite data connection",
       [] {
         RegisterProviderOnce();
         return Ref<Object>(internal::DispatchOf(internal::NewDataConnection()));
       }},
      {tqhyjz::host::kProgIdTextCatalog, &internal::kClsidTextCatalog, u"Suite text catalogue",
       [] { return Ref<Object>(internal::DispatchOf(internal::NewTextCatalog())); }},
      {tqhyjz::host::kProgIdUiServices, &internal::kClsidUiServices, u"Suite message box",
       [] { return Ref<Object>(internal::DispatchOf(internal::NewUiServices())); }},
      {tqhyjz::host::kProgIdCarryforward, &internal::kClsidCarryforward,
       u"Host carry-forward class", [] { return Ref<Object>(internal::NewCarryforward()); }},
      {adodb::kProgIdRecordset, &ado::kClsidRecordset, u"Recordset of the suite's ADO",
       [] { return Ref<Object>(automation::MakeRef<ado::Recordset>()); }},
  };
  *count = std::size(classes);
  return classes;
}

com::InprocClass InprocClassOf(const ServerClass& cls) {
  return {*cls.clsid, automation::Text(cls.prog_id), automation::Text(cls.description)};
}

}  // namespace

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  try {
    std::size_t count = 0;
    const ServerClass* classes = Classes(&count);
    for (std::size_t i = 0; i < count; ++i) {
      if (!IsEqualCLSID(clsid, com::ToGuid(*classes[i].clsid))) continue;
      IClassFactory* factory = com::MakeClassFactory(classes[i].make);
      const HRESULT hr = factory->QueryInterface(iid, out);
      factory->Release();
      return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  } catch (...) {
    return com::ExportFailure(E_UNEXPECTED);
  }
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return com::CanUnloadNow(); }

HRESULT STDAPICALLTYPE DllRegisterServer() {
  try {
    const automation::Text file =
        com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    std::size_t count = 0;
    const ServerClass* classes = Classes(&count);
    for (std::size_t i = 0; i < count; ++i) {
      const HRESULT hr = com::RegisterInprocClass(InprocClassOf(classes[i]), file);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  } catch (...) {
    return com::ExportFailure(SELFREG_E_CLASS);
  }
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  try {
    // Removing what is not registered is no failure.
    HRESULT result = S_OK;
    std::size_t count = 0;
    const ServerClass* classes = Classes(&count);
    for (std::size_t i = 0; i < count; ++i) {
      const HRESULT hr = com::UnregisterInprocClass(InprocClassOf(classes[i]));
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  } catch (...) {
    return com::ExportFailure(SELFREG_E_CLASS);
  }
}

}  // extern "C"
