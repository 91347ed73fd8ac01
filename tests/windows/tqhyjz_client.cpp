// A COM client of tqhyjz.dll, registered in the Wine prefix: both classes
// created by name, their member ids through GetIDsOfNames, the registered
// type library TQHYJZ 2.0 (its interfaces, ids and by-reference parameters,
// its classes' default interfaces), a call through IDispatch that writes
// the message log back into a by-reference BSTR, and DllCanUnloadNow while
// an object lives and after. Prints each failure and exits with 1 when
// there was one.

#include <cstdio>
#include <string>
#include <vector>

#include "automation/com.h"
#include "client_check.h"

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
const GUID kIidJZHY = {0x1744F624, 0x1BC7, 0x4506, {0xA5, 0x09, 0x34, 0xFE, 0x1E, 0x5E, 0xB9, 0xED}};
const GUID kClsidJZHY = {0x775BF05F, 0xD9B0, 0x4A3D, {0xAF, 0x35, 0x1E, 0x09, 0x91, 0x45, 0xDA, 0xDA}};
const GUID kIidHY = {0x45469534, 0x54BC, 0x4828, {0x90, 0xE5, 0xB8, 0xC5, 0xA5, 0xB1, 0x07, 0xE1}};
const GUID kClsidHY = {0xFEE26275, 0x9CAD, 0x40CE, {0x8F, 0x13, 0xBF, 0x1E, 0xEE, 0xFA, 0xCD, 0xBC}};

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
};

const Interface kInterfaces[] = {
    {"_clsJZHY",
     L"TQHYJZ.clsJZHY",
     kIidJZHY,
     kClsidJZHY,
     {{L"JZHY", 0x60030000, VT_DISPATCH}, {L"getTransferMsg", 0x60030001, VT_BSTR}}},
    {"_clsHY", L"TQHYJZ.clsHY", kIidHY, kClsidHY, {{L"HYTurnNextYear", 0x60030000, VT_EMPTY}}},
};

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

}  // namespace

int main() {
  if (FAILED(CoInitialize(nullptr))) {
    std::printf("FAIL CoInitialize\n");
    return 1;
  }
  for (const Interface& itf : kInterfaces) Names(itf);
  TypeLibrary();
  TransferMessage();
  CoUninitialize();
  std::printf("tqhyjz_client: %d failures\n", client::g_failures);
  return client::g_failures == 0 ? 0 : 1;
}
