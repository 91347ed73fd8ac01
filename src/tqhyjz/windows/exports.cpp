// The in-process server exports of tqhyjz.dll, the component as a COM
// server on Windows (the same classes as libtqhyjz.so's, whose exports are
// server/exports.cpp).
//
// DllRegisterServer writes both creatable classes under HKEY_CLASSES_ROOT
// (class id, program id, InprocServer32 at this DLL's own file with the
// apartment threading model) and registers the type library TQHYJZ 2.0
// embedded in the DLL (tqhyjz.idl; its TypeLib and Interface keys);
// DllGetClassObject hands out a COM class factory that makes the component's
// runtime objects and exposes them through the runtime's COM back end, with
// the type information of the class and its default dual interface callable
// early-bound through the function table that widl declares from the IDL
// (each method calls the member table, as IDispatch::Invoke does);
// DllCanUnloadNow answers S_OK only when no COM object of this DLL is alive,
// no server lock is held, and no object of the component lives on,
// including what its module state keeps after a call has returned (the
// login session the last JZHY saved, say: that is a COM object of the
// caller, held through the back end). No C++ exception
// crosses these functions: failures become result codes.
#include <olectl.h>

#include <memory>

#include "automation/com.h"
#include "engine/clsHY.h"
#include "entry/clsJZHY.h"
#include "module/objects.h"
#include "tqhyjz_idl.h"

namespace {

namespace com = automation::com;

// The member ids that the function tables call, from the classes' member
// tables (the ones Invoke answers from).
DISPID IdOf(const automation::DispId id) { return static_cast<DISPID>(id); }

// _clsJZHY through its function table.
class ClsJZHYFunctions final : public com::DualInterface<::_clsJZHY> {
 public:
  ClsJZHYFunctions(IDispatch* object, const GUID& iid)
      : DualInterface(object, iid),
        jzhy_(IdOf(tqhyjz::clsJZHY::Members().IdOf(u"JZHY"))),
        get_transfer_msg_(IdOf(tqhyjz::clsJZHY::Members().IdOf(u"getTransferMsg"))) {}

  HRESULT STDMETHODCALLTYPE JZHY(IDispatch** objLogin, VARIANT_BOOL* result) override {
    return CallMember(jzhy_, result, objLogin);
  }
  HRESULT STDMETHODCALLTYPE getTransferMsg(BSTR* strMsg, VARIANT_BOOL* result) override {
    return CallMember(get_transfer_msg_, result, strMsg);
  }

 private:
  const DISPID jzhy_;
  const DISPID get_transfer_msg_;
};

// _clsHY through its function table.
class ClsHYFunctions final : public com::DualInterface<::_clsHY> {
 public:
  ClsHYFunctions(IDispatch* object, const GUID& iid)
      : DualInterface(object, iid), turn_(IdOf(tqhyjz::clsHY::Members().IdOf(u"HYTurnNextYear"))) {}

  HRESULT STDMETHODCALLTYPE HYTurnNextYear(LONG* result) override {
    return CallMember(turn_, result);
  }

 private:
  const DISPID turn_;
};

template <class Functions>
std::unique_ptr<com::EarlyBound> MakeFunctions(IDispatch* object, const GUID& iid) {
  return std::make_unique<Functions>(object, iid);
}

struct ServerClass {
  const char16_t* prog_id;
  const automation::Guid* clsid;
  const char16_t* description;
  automation::Ref<automation::ClassFactory> (*new_factory)();
  // The default dual interface and its function table.
  const automation::Guid* iid;
  std::unique_ptr<com::EarlyBound> (*functions)(IDispatch*, const GUID&);
};

const ServerClass kServerClasses[] = {
    {tqhyjz::kProgId_clsJZHY, &tqhyjz::kClsid_clsJZHY, u"HY year-end carry-forward",
     &tqhyjz::NewClsJZHYFactory, &tqhyjz::kIid_clsJZHY, &MakeFunctions<ClsJZHYFunctions>},
    {tqhyjz::kProgId_clsHY, &tqhyjz::kClsid_clsHY, u"HY turn to the next year",
     &tqhyjz::NewClsHYFactory, &tqhyjz::kIid_clsHY, &MakeFunctions<ClsHYFunctions>},
};

// The type library's id and version, as tqhyjz.idl declares them.
inline constexpr automation::Guid kLibid_TQHYJZ{
    0x7FDC8498, 0x6C69, 0x49C7, {0xAB, 0x59, 0x99, 0x30, 0x5A, 0x0D, 0xB3, 0xEE}};
constexpr unsigned short kTypeLibMajor = 2;
constexpr unsigned short kTypeLibMinor = 0;

// Everything the back end knows of a class: what registration writes and
// what its objects answer about their type.
com::InprocClass InprocClassOf(const ServerClass& cls) {
  com::InprocClass info{*cls.clsid, automation::Text(cls.prog_id),
                        automation::Text(cls.description)};
  info.libid = kLibid_TQHYJZ;
  info.major = kTypeLibMajor;
  info.minor = kTypeLibMinor;
  info.default_iid = *cls.iid;
  info.dual_interfaces = {{*cls.iid, cls.functions}};
  return info;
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
          InprocClassOf(cls), [factory] { return factory->CreateInstance(); });
      const HRESULT hr = com_factory->QueryInterface(iid, out);
      com_factory->Release();
      return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  } catch (...) {
    return com::ExportFailure(E_UNEXPECTED);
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
    return com::ExportFailure(SELFREG_E_CLASS);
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
    return com::ExportFailure(SELFREG_E_CLASS);
  }
}

}  // extern "C"
