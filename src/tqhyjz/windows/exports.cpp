// The in-process server exports of tqhyjz.dll, the component as a COM
// server on Windows (the same classes as libtqhyjz.so's, whose exports are
// server/exports.cpp).
//
// DllRegisterServer writes both creatable classes under HKEY_CLASSES_ROOT
// (class id, program id, InprocServer32 at this DLL's own file with the
// apartment threading model) and registers the type library TQHYJZ 2.0
// embedded in the DLL (tqhyjz.idl; its TypeLib and Interface keys); DllGetClassObject hands out a COM class
// factory that makes the component's runtime objects and exposes them
// through the runtime's COM back end; DllCanUnloadNow answers S_OK only when
// no COM object of this DLL is alive, no server lock is held, and no object
// of the component lives on, including what its module state keeps after a
// call has returned (the login session the last JZHY saved, say: that is a
// COM object of the caller, held through the back end). No C++ exception
// crosses these functions: failures become result codes.
#include <olectl.h>

#include <new>

#include "automation/com.h"
#include "engine/clsHY.h"
#include "entry/clsJZHY.h"
#include "module/objects.h"

namespace {

namespace com = automation::com;

struct ServerClass {
  const char16_t* prog_id;
  const automation::Guid* clsid;
  const char16_t* description;
  automation::Ref<automation::ClassFactory> (*new_factory)();
};

const ServerClass kServerClasses[] = {
    {tqhyjz::kProgId_clsJZHY, &tqhyjz::kClsid_clsJZHY, u"HY year-end carry-forward",
     &tqhyjz::NewClsJZHYFactory},
    {tqhyjz::kProgId_clsHY, &tqhyjz::kClsid_clsHY, u"HY turn to the next year",
     &tqhyjz::NewClsHYFactory},
};

// The type library's id and version, as tqhyjz.idl declares them.
inline constexpr automation::Guid kLibid_TQHYJZ{
    0x7FDC8498, 0x6C69, 0x49C7, {0xAB, 0x59, 0x99, 0x30, 0x5A, 0x0D, 0xB3, 0xEE}};
constexpr unsigned short kTypeLibMajor = 2;
constexpr unsigned short kTypeLibMinor = 0;

com::InprocClass InprocClassOf(const ServerClass& cls) {
  return {*cls.clsid, automation::Text(cls.prog_id), automation::Text(cls.description)};
}

// The result code of the exception being handled: out of memory as
// E_OUTOFMEMORY, anything else as `failure`. Call only inside a catch block.
HRESULT ExportFailure(HRESULT failure) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const automation::Error& e) {
    return e.Number() == automation::kErrOutOfMemory ? E_OUTOFMEMORY : failure;
  } catch (...) {
    return failure;
  }
}

}  // namespace

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  try {
    for (const auto& cls : kServerClasses) {
      if (!IsEqualCLSID(clsid, com::ToGuid(*cls.clsid))) continue;
      // The component's own factory makes the object; the back end's COM
      // factory hands it out.
      automation::Ref<automation::ClassFactory> factory = cls.new_factory();
      IClassFactory* com_factory = com::MakeClassFactory(
          [factory] { return factory->CreateInstance(); });
      const HRESULT hr = com_factory->QueryInterface(iid, out);
      com_factory->Release();
      return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  } catch (...) {
    return ExportFailure(E_UNEXPECTED);
  }
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return com::CanUnloadNow() == S_OK && tqhyjz::LiveObjects() == 0 ? S_OK : S_FALSE;
}

HRESULT STDAPICALLTYPE DllRegisterServer() {
  try {
    const automation::Text file =
        com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    for (const auto& cls : kServerClasses) {
      const HRESULT hr = com::RegisterInprocClass(InprocClassOf(cls), file);
      if (FAILED(hr)) return hr;
    }
    return com::RegisterEmbeddedTypeLibrary(file);
  } catch (...) {
    return ExportFailure(SELFREG_E_CLASS);
  }
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  try {
    // Removing what is not registered is no failure: the outcome is the
    // same, the DLL's keys are gone.
    HRESULT result = S_OK;
    for (const auto& cls : kServerClasses) {
      const HRESULT hr = com::UnregisterInprocClass(InprocClassOf(cls));
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    const HRESULT hr = com::UnregisterTypeLibrary(kLibid_TQHYJZ, kTypeLibMajor, kTypeLibMinor);
    return FAILED(result) ? result : hr;
  } catch (...) {
    return ExportFailure(SELFREG_E_CLASS);
  }
}

}  // extern "C"
