// A COM client of tqhyjz.dll, registered in the Wine prefix: both classes
// created by name, their member ids through GetIDsOfNames, the registered
// type library TQHYJZ 2.0 (its interfaces, ids and by-reference parameters,
// its classes' default interfaces), the objects' own type information
// (GetTypeInfo, IProvideClassInfo, the class's TypeLib key), a call through
// IDispatch that writes the message log back into a by-reference BSTR, the
// default interfaces called early-bound through their function tables (as
// widl declares them from the IDL), and DllCanUnloadNow while an object
// lives and after. Prints each failure and exits with 1 when there was one.

#include <cstdio>
#include <string>
#include <vector>

#include "automation/com.h"
#include "client_check.h"
#include "tqhyjz_idl.h"

namespace {

namespace com = automation::com;

using client::Check;
using client::Hex;

std::string Narrow(const std::wstring& w) {
  return automation::Text(std::u16string(w.begin(), w.end())).ToUtf8();
}

// The ids of tqhyjz.idl, written out here once more on purpose: the client
// holds the server to the interface its callers were compiled against.
const GUID kLibid = {0x7FDC8498, 0x6C69, 0x49C7, {0xAB, 0x59, 0x99, 0x30, 0x5A, 0x0D, 0xB3, 0xEE}};
const GUID kIidJZHY = {
    0x1744F624, 0x1BC7, 0x4506, {0xA5, 0x09, 0x34, 0xFE, 0x1E, 0x5E, 0xB9, 0xED}};
const GUID kClsidJZHY = {
    0x775BF05F, 0xD9B0, 0x4A3D, {0xAF, 0x35, 0x1E, 0x09, 0x91, 0x45, 0xDA, 0xDA}};
const GUID kIidHY = {0x45469534, 0x54BC, 0x4828, {0x90, 0xE5, 0xB8, 0xC5, 0xA5, 0xB1, 0x07, 0xE1}};
const GUID kClsidHY = {
    0xFEE26275, 0x9CAD, 0x40CE, {0x8F, 0x13, 0xBF, 0x1E, 0xEE, 0xFA, 0xCD, 0xBC}};

struct Method {
  const wchar_t* name;
  DISPID id;
  // The type a by-reference parameter points to; VT_EMPTY for none.
  VARTYPE by_ref;
};

struct Interface {
  const char* what;
  const wchar_t* prog_id;
  GUID iid;
  GUID clsid;
  std::vector<Method> methods;
  const char* class_name;
};

const Interface kInterfaces[] = {
    {"_clsJZHY",
     L"TQHYJZ.clsJZHY",
     kIidJZHY,
     kClsidJZHY,
     {{L"JZHY", 0x60030000, VT_DISPATCH}, {L"getTransferMsg", 0x60030001, VT_BSTR}},
     "clsJZHY"},
    {"_clsHY",
     L"TQHYJZ.clsHY",
     kIidHY,
     kClsidHY,
     {{L"HYTurnNextYear", 0x60030000, VT_EMPTY}},
     "clsHY"},
};

std::string NameOf(ITypeInfo* info) {
  BSTR name = nullptr;
  if (FAILED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr))) return "?";
  const std::string narrow = com::FromBstr(name).ToUtf8();
  SysFreeString(name);
  return narrow;
}

// The id, kind and flags of a type information.
struct Described {
  GUID guid{};
  TYPEKIND kind = TKIND_MAX;
  WORD flags = 0;
};
Described Describe(ITypeInfo* info) {
  Described d;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return d;
  d = {attr->guid, attr->typekind, attr->wTypeFlags};
  info->ReleaseTypeAttr(attr);
  return d;
}

std::string GuidText(const GUID& id) { return com::FromGuid(id).ToString(); }

HRESULT CanUnloadNow() { return client::CanUnloadNow(L"tqhyjz.dll"); }

IDispatch* Create(const wchar_t* prog_id) {
  CLSID clsid;
  IDispatch* object = nullptr;
  if (FAILED(CLSIDFromProgID(prog_id, &clsid))) return nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&object))))
    return nullptr;
  return object;
}

// The objects answer the ids of the interface by name, without regard to
// case, and no id for a name they do not have.
void Names(const Interface& itf) {
  IDispatch* object = Create(itf.prog_id);
  if (!object) return Check(false, std::string("create ") + Narrow(itf.prog_id));
  for (const Method& m : itf.methods) {
    std::wstring upper(m.name);
    for (auto& c : upper) c = towupper(c);
    for (const std::wstring& name : {std::wstring(m.name), upper}) {
      LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
      DISPID id = 0;
      const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
      Check(hr == S_OK && id == m.id,
            std::string(itf.what) + " GetIDsOfNames " + Narrow(name) + ": " + Hex(hr));
    }
  }
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"NoSuchMember")};
  DISPID id = 0;
  Check(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id) == DISP_E_UNKNOWNNAME,
        std::string(itf.what) + " GetIDsOfNames of an unknown name");
  Check(object->Release() == 0, std::string(itf.what) + ": the last Release answers 0");
}

// The by-reference type of parameter 0 of the function `memid` in `info`;
// VT_EMPTY when it has no by-reference parameter, VT_ILLEGAL when not found.
VARTYPE ByRefParam(ITypeInfo* info, MEMBERID memid) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return VT_ILLEGAL;
  VARTYPE found = VT_ILLEGAL;
  for (UINT i = 0; i < attr->cFuncs && found == VT_ILLEGAL; ++i) {
    FUNCDESC* func = nullptr;
    if (FAILED(info->GetFuncDesc(i, &func))) continue;
    if (func->memid == memid) {
      found = VT_EMPTY;
      for (SHORT p = 0; p < func->cParams; ++p) {
        const ELEMDESC& e = func->lprgelemdescParam[p];
        const USHORT flags = e.paramdesc.wParamFlags;
        if ((flags & PARAMFLAG_FRETVAL) == 0 && (flags & PARAMFLAG_FIN) &&
            (flags & PARAMFLAG_FOUT) && e.tdesc.vt == VT_PTR)
          found = e.tdesc.lptdesc->vt;
      }
    }
    info->ReleaseFuncDesc(func);
  }
  info->ReleaseTypeAttr(attr);
  return found;
}

// The registered type library: its version, each interface's ids by name
// and by-reference parameters, and each class's default interface.
void TypeLibrary() {
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadRegTypeLib(kLibid, 2, 0, LOCALE_NEUTRAL, &lib);
  if (FAILED(hr)) return Check(false, "LoadRegTypeLib TQHYJZ 2.0: " + Hex(hr));
  TLIBATTR* lib_attr = nullptr;
  if (SUCCEEDED(lib->GetLibAttr(&lib_attr))) {
    Check(lib_attr->wMajorVerNum == 2 && lib_attr->wMinorVerNum == 0, "the library is version 2.0");
    lib->ReleaseTLibAttr(lib_attr);
  }
  BSTR lib_name = nullptr;
  if (SUCCEEDED(lib->GetDocumentation(-1, &lib_name, nullptr, nullptr, nullptr))) {
    Check(com::FromBstr(lib_name) == automation::Text(u"TQHYJZ"), "the library is named TQHYJZ");
    SysFreeString(lib_name);
  }
  for (const Interface& itf : kInterfaces) {
    ITypeInfo* info = nullptr;
    hr = lib->GetTypeInfoOfGuid(itf.iid, &info);
    if (FAILED(hr)) {
      Check(false, std::string(itf.what) + " in the type library: " + Hex(hr));
      continue;
    }
    BSTR name = nullptr;
    if (SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr))) {
      Check(com::FromBstr(name).ToUtf8() == itf.what, std::string(itf.what) + " is named so");
      SysFreeString(name);
    }
    for (const Method& m : itf.methods) {
      LPOLESTR names[] = {const_cast<LPOLESTR>(m.name)};
      MEMBERID id = 0;
      hr = info->GetIDsOfNames(names, 1, &id);
      Check(hr == S_OK && id == m.id,
            std::string(itf.what) + " type info id of " + Narrow(m.name) + ": " + Hex(hr));
      const VARTYPE by_ref = ByRefParam(info, m.id);
      Check(by_ref == m.by_ref, std::string(itf.what) + " " + Narrow(m.name) +
                                    " by-reference parameter type " + std::to_string(by_ref));
    }
    info->Release();
    ITypeInfo* coclass = nullptr;
    hr = lib->GetTypeInfoOfGuid(itf.clsid, &coclass);
    if (FAILED(hr)) {
      Check(false, std::string("the class of ") + itf.what + " in the type library: " + Hex(hr));
      continue;
    }
    HREFTYPE ref = 0;
    ITypeInfo* def = nullptr;
    INT flags = 0;
    if (SUCCEEDED(coclass->GetImplTypeFlags(0, &flags)) &&
        SUCCEEDED(coclass->GetRefTypeOfImplType(0, &ref)) &&
        SUCCEEDED(coclass->GetRefTypeInfo(ref, &def))) {
      TYPEATTR* attr = nullptr;
      if (SUCCEEDED(def->GetTypeAttr(&attr))) {
        Check(IsEqualGUID(attr->guid, itf.iid) && (flags & IMPLTYPEFLAG_FDEFAULT),
              std::string(itf.what) + " is its class's default interface");
        def->ReleaseTypeAttr(attr);
      }
      def->Release();
    } else {
      Check(false, std::string("the class of ") + itf.what + " has no interface");
    }
    coclass->Release();
  }
  lib->Release();
}

// getTransferMsg through IDispatch::Invoke with a VT_BYREF|VT_BSTR: False,
// and the (empty) log of this thread written back in place of the text.
void TransferMessage() {
  IDispatch* entry = Create(L"TQHYJZ.clsJZHY");
  if (!entry) return Check(false, "create TQHYJZ.clsJZHY");
  Check(CanUnloadNow() == S_FALSE, "DllCanUnloadNow: S_FALSE while an object lives");
  BSTR text = SysAllocString(L"stale text");
  VARIANT arg;
  VariantInit(&arg);
  V_VT(&arg) = VT_BYREF | VT_BSTR;
  V_BSTRREF(&arg) = &text;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  com::ComVariant result;
  const HRESULT hr = entry->Invoke(0x60030001, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                   &params, result.Get(), nullptr, nullptr);
  Check(hr == S_OK, "getTransferMsg: " + Hex(hr));
  Check(V_VT(result.Get()) == VT_BOOL && V_BOOL(result.Get()) == VARIANT_FALSE,
        "getTransferMsg answers False");
  Check(SysStringLen(text) == 0, "getTransferMsg writes the empty log back");
  SysFreeString(text);
  Check(entry->Release() == 0, "the entry object's last Release answers 0");
  Check(CanUnloadNow() == S_OK, "DllCanUnloadNow: S_OK once the object is gone");
}

// Each object's type information is its default interface, as the type
// library describes it (name, id, dual, the ids of its members); its class
// information is its coclass; the registration names the type library of
// the class.
void TypeInformation(const Interface& itf) {
  IDispatch* object = Create(itf.prog_id);
  if (!object) return Check(false, std::string("create ") + Narrow(itf.prog_id));
  const std::string what = itf.what;
  UINT count = 0;
  Check(object->GetTypeInfoCount(&count) == S_OK && count == 1, what + ": one type information");
  ITypeInfo* info = nullptr;
  HRESULT hr = object->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info);
  if (SUCCEEDED(hr) && info) {
    const Described d = Describe(info);
    Check(NameOf(info) == what, what + ": GetTypeInfo names " + NameOf(info));
    Check(IsEqualGUID(d.guid, itf.iid), what + ": GetTypeInfo is the interface's id");
    Check(d.kind == TKIND_DISPATCH && (d.flags & TYPEFLAG_FDUAL),
          what + ": GetTypeInfo describes a dual interface");
    for (const Method& m : itf.methods) {
      LPOLESTR names[] = {const_cast<LPOLESTR>(m.name)};
      MEMBERID id = 0;
      Check(info->GetIDsOfNames(names, 1, &id) == S_OK && id == m.id,
            what + ": the object's type information has the id of " + Narrow(m.name));
    }
    info->Release();
  } else {
    Check(false, what + ": GetTypeInfo(0): " + Hex(hr));
  }
  info = reinterpret_cast<ITypeInfo*>(1);
  Check(object->GetTypeInfo(1, LOCALE_USER_DEFAULT, &info) == DISP_E_BADINDEX && !info,
        what + ": GetTypeInfo(1) is DISP_E_BADINDEX");
  Check(object->GetTypeInfoCount(nullptr) == E_POINTER, what + ": GetTypeInfoCount(null)");

  IProvideClassInfo* provide = nullptr;
  hr = object->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provide));
  if (SUCCEEDED(hr) && provide) {
    ITypeInfo* coclass = nullptr;
    hr = provide->GetClassInfo(&coclass);
    if (SUCCEEDED(hr) && coclass) {
      const Described d = Describe(coclass);
      Check(d.kind == TKIND_COCLASS && IsEqualGUID(d.guid, itf.clsid) &&
                NameOf(coclass) == itf.class_name,
            what + ": GetClassInfo is the coclass " + itf.class_name + ", got " + NameOf(coclass));
      coclass->Release();
    } else {
      Check(false, what + ": GetClassInfo: " + Hex(hr));
    }
    Check(provide->GetClassInfo(nullptr) == E_POINTER, what + ": GetClassInfo(null)");
    provide->Release();
  } else {
    Check(false, what + ": QueryInterface IProvideClassInfo: " + Hex(hr));
  }

  // The class's own keys name its type library and version.
  const std::string clsid = GuidText(itf.clsid);
  const std::wstring key = L"CLSID\\" + std::wstring(clsid.begin(), clsid.end());
  for (const auto& [sub, want] :
       {std::pair<const wchar_t*, std::string>{L"\\TypeLib", GuidText(kLibid)},
        std::pair<const wchar_t*, std::string>{L"\\Version", "2.0"}}) {
    wchar_t value[64] = {};
    DWORD bytes = sizeof value;
    const LONG rc = RegGetValueW(HKEY_CLASSES_ROOT, (key + sub).c_str(), nullptr, RRF_RT_REG_SZ,
                                 nullptr, value, &bytes);
    Check(rc == ERROR_SUCCESS && Narrow(value) == want,
          what + ": the class's key " + Narrow(sub) + " is " + want + ", got " + Narrow(value));
  }
  Check(object->Release() == 0, what + ": the last Release answers 0");
}

// The thread's error object after a failed call: its description and the
// interface it names.
struct ThreadError {
  bool present = false;
  std::string description;
  GUID iid{};
};
ThreadError TakeThreadError() {
  ThreadError e;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return e;
  e.present = true;
  BSTR description = nullptr;
  if (SUCCEEDED(info->GetDescription(&description))) {
    e.description = com::FromBstr(description).ToUtf8();
    SysFreeString(description);
  }
  info->GetGUID(&e.iid);
  info->Release();
  return e;
}

// getTransferMsg called early-bound: False, and the log written into `text`.
HRESULT TransferMessageEarly(::_clsJZHY* entry, BSTR* text, VARIANT_BOOL* result) {
  *result = VARIANT_TRUE;
  return entry->getTransferMsg(text, result);
}

// _clsJZHY through its function table: one identity and one count with the
// object, getTransferMsg writing the log back into a BSTR, JZHY refusing an
// object that is not a login session with 13 through the thread's error
// object, and JZHY Nothing giving False and the refusal text (where the
// suite's message classes are registered) or the error of the message box
// that cannot be created (where they are not).
void EarlyBoundEntry() {
  IDispatch* object = Create(L"TQHYJZ.clsJZHY");
  if (!object) return Check(false, "create TQHYJZ.clsJZHY");
  ::_clsJZHY* entry = nullptr;
  HRESULT hr = object->QueryInterface(kIidJZHY, reinterpret_cast<void**>(&entry));
  if (FAILED(hr) || !entry) {
    object->Release();
    return Check(false, "QueryInterface _clsJZHY: " + Hex(hr));
  }
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  entry->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  Check(a && a == b, "_clsJZHY has the object's identity");
  if (a) a->Release();
  if (b) b->Release();
  ::_clsJZHY* again = nullptr;
  entry->QueryInterface(kIidJZHY, reinterpret_cast<void**>(&again));
  Check(again == entry, "QueryInterface _clsJZHY twice gives the same function table");
  if (again) again->Release();
  Check(entry->AddRef() == 3 && object->Release() == 2,
        "the function table counts in the object's references");
  ISupportErrorInfo* support = nullptr;
  if (SUCCEEDED(entry->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)))) {
    Check(support->InterfaceSupportsErrorInfo(kIidJZHY) == S_OK,
          "_clsJZHY reports errors through the error object");
    Check(support->InterfaceSupportsErrorInfo(kIidHY) == S_FALSE,
          "an interface the object lacks does not");
    support->Release();
  }
  Check(entry->GetTypeInfoCount(nullptr) == E_POINTER,
        "the function table's IDispatch is the object's");

  VARIANT_BOOL result = VARIANT_TRUE;
  BSTR text = SysAllocString(L"stale text");
  hr = TransferMessageEarly(entry, &text, &result);
  Check(hr == S_OK && result == VARIANT_FALSE && text && SysStringLen(text) == 0,
        "getTransferMsg early-bound: False and the empty log in place of the text: " + Hex(hr));
  SysFreeString(text);
  // A caller that knows only the type library reaches the same table:
  // ITypeInfo::Invoke of the interface's function-table description calls
  // getTransferMsg through the slot the library gives it.
  ITypeInfo* described = nullptr;
  ITypeInfo* table = nullptr;
  HREFTYPE ref = 0;
  if (SUCCEEDED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, &described)) &&
      SUCCEEDED(described->GetRefTypeOfImplType(-1, &ref)) &&
      SUCCEEDED(described->GetRefTypeInfo(ref, &table))) {
    Check(Describe(table).kind == TKIND_INTERFACE, "_clsJZHY's function table is described");
    text = SysAllocString(L"stale text");
    VARIANT arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&arg) = &text;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    com::ComVariant answer;
    EXCEPINFO excep{};
    UINT arg_error = 0;
    hr = table->Invoke(entry, 0x60030001, DISPATCH_METHOD, &params, answer.Get(), &excep,
                       &arg_error);
    Check(hr == S_OK && V_VT(answer.Get()) == VT_BOOL && V_BOOL(answer.Get()) == VARIANT_FALSE &&
              SysStringLen(text) == 0,
          "getTransferMsg through the type library's slot: " + Hex(hr));
    SysFreeString(text);
  } else {
    Check(false, "_clsJZHY's function-table description");
  }
  if (table) table->Release();
  if (described) described->Release();

  text = nullptr;  // a null BSTR is the empty text
  hr = TransferMessageEarly(entry, &text, &result);
  Check(hr == S_OK && result == VARIANT_FALSE && SysStringLen(text) == 0,
        "getTransferMsg early-bound into a null BSTR: " + Hex(hr));
  SysFreeString(text);
  Check(entry->getTransferMsg(nullptr, &result) == E_POINTER, "getTransferMsg(null): E_POINTER");
  text = nullptr;
  Check(entry->getTransferMsg(&text, nullptr) == E_POINTER, "getTransferMsg without its result");

  // The entry object itself is no login session.
  IDispatch* not_a_login = object;
  SetErrorInfo(0, nullptr);
  hr = entry->JZHY(&not_a_login, &result);
  ThreadError error = TakeThreadError();
  Check(hr == static_cast<HRESULT>(0x800A000D), "JZHY of a non-session object: 13, " + Hex(hr));
  Check(error.present && error.description == "Type mismatch" && IsEqualGUID(error.iid, kIidJZHY),
        "JZHY's error object: Type mismatch for _clsJZHY, got [" + error.description + "]");
  Check(not_a_login == object, "JZHY leaves its argument as it was");

  IDispatch* nothing = nullptr;
  result = VARIANT_TRUE;
  SetErrorInfo(0, nullptr);
  hr = entry->JZHY(&nothing, &result);
  error = TakeThreadError();
  CLSID ui;
  if (SUCCEEDED(CLSIDFromProgID(L"TQSuite.UiServices", &ui))) {
    Check(hr == S_OK && result == VARIANT_FALSE, "JZHY Nothing early-bound: False, " + Hex(hr));
    text = nullptr;
    Check(TransferMessageEarly(entry, &text, &result) == S_OK && SysStringLen(text) > 0,
          "getTransferMsg after JZHY Nothing: the refusal text");
    SysFreeString(text);
  } else {
    Check(hr == static_cast<HRESULT>(0x800A01AD),
          "JZHY Nothing without the suite: 429 from the message box, " + Hex(hr));
    Check(error.present &&
              error.description.find("ActiveX component can't create object: TQSuite.") == 0 &&
              IsEqualGUID(error.iid, kIidJZHY),
          "JZHY Nothing's error object names a suite's class: [" + error.description + "]");
  }
  Check(nothing == nullptr, "JZHY leaves Nothing as it was");
  Check(entry->Release() == 1, "the function table's Release answers the object's count");
  Check(object->Release() == 0, "the entry object's last Release answers 0");
  // The message box and the catalogue that JZHY Nothing used stay with the
  // thread's module state after the call, so the library must stay loaded
  // while they are held; without the suite no such object was made.
  if (SUCCEEDED(CLSIDFromProgID(L"TQSuite.UiServices", &ui)))
    Check(CanUnloadNow() == S_FALSE,
          "DllCanUnloadNow: S_FALSE while the module state holds the message components");
  else
    Check(CanUnloadNow() == S_OK, "DllCanUnloadNow: S_OK once the object and its table are gone");
}

// _clsHY through its function table answers what IDispatch answers: -1 on
// a thread with no connection.
void EarlyBoundEngine() {
  IDispatch* object = Create(L"TQHYJZ.clsHY");
  if (!object) return Check(false, "create TQHYJZ.clsHY");
  ::_clsHY* engine = nullptr;
  HRESULT hr = object->QueryInterface(kIidHY, reinterpret_cast<void**>(&engine));
  if (SUCCEEDED(hr) && engine) {
    LONG early = 7;
    hr = engine->HYTurnNextYear(&early);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    com::ComVariant late;
    const HRESULT late_hr = object->Invoke(0x60030000, IID_NULL, LOCALE_USER_DEFAULT,
                                           DISPATCH_METHOD, &none, late.Get(), nullptr, nullptr);
    Check(hr == S_OK && late_hr == S_OK && V_VT(late.Get()) == VT_I4 && early == V_I4(late.Get()) &&
              early == -1,
          "HYTurnNextYear early-bound answers as late-bound: " + std::to_string(early));
    Check(engine->HYTurnNextYear(nullptr) == E_POINTER, "HYTurnNextYear(null): E_POINTER");
    void* other = nullptr;
    Check(engine->QueryInterface(kIidJZHY, &other) == E_NOINTERFACE && !other,
          "clsHY has no _clsJZHY");
    engine->Release();
  } else {
    Check(false, "QueryInterface _clsHY: " + Hex(hr));
  }
  Check(object->Release() == 0, "the engine's last Release answers 0");
}

// With the type library's registration gone (the classes' keys still
// there), an object still describes itself from the DLL's own embedded
// library; the registration is restored afterwards.
void TypeInformationUnregistered() {
  HRESULT hr = UnRegisterTypeLib(kLibid, 2, 0, LOCALE_NEUTRAL, SYS_WIN64);
  if (FAILED(hr)) return Check(false, "UnRegisterTypeLib TQHYJZ 2.0: " + Hex(hr));
  ITypeLib* lib = nullptr;
  Check(FAILED(LoadRegTypeLib(kLibid, 2, 0, LOCALE_NEUTRAL, &lib)), "TQHYJZ 2.0 unregistered");
  if (lib) lib->Release();
  IDispatch* object = Create(L"TQHYJZ.clsJZHY");
  if (object) {
    ITypeInfo* info = nullptr;
    hr = object->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info);
    Check(SUCCEEDED(hr) && info && NameOf(info) == "_clsJZHY",
          "GetTypeInfo without the registration: the embedded _clsJZHY, " + Hex(hr));
    if (info) info->Release();
    object->Release();
  } else {
    Check(false, "create TQHYJZ.clsJZHY without the type library's registration");
  }
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(GetModuleHandleW(L"tqhyjz.dll"), path, MAX_PATH);
  hr = LoadTypeLibEx(path, REGKIND_REGISTER, &lib);
  Check(SUCCEEDED(hr), "the type library registered again: " + Hex(hr));
  if (lib) lib->Release();
}

}  // namespace

int main() {
  if (FAILED(CoInitialize(nullptr))) {
    std::printf("FAIL CoInitialize\n");
    return 1;
  }
  for (const Interface& itf : kInterfaces) Names(itf);
  TypeLibrary();
  for (const Interface& itf : kInterfaces) TypeInformation(itf);
  TransferMessage();
  EarlyBoundEntry();
  EarlyBoundEngine();
  TypeInformationUnregistered();
  CoUninitialize();
  std::printf("tqhyjz_client: %d failures\n", client::g_failures);
  return client::g_failures == 0 ? 0 : 1;
}
