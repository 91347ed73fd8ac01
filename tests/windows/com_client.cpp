// A COM client of the test server TqComTest.Probe, built with the same
// runtime: reference counts and the object's lifetime, values across
// IDispatch::Invoke both ways, by-reference arguments, raised errors as
// EXCEPINFO and as the thread's error object, and a runtime object of this
// program called back from the server. Prints each failure and exits with
// the number of failures.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "automation/com.h"
#include "client_check.h"
#include "automation/registry.h"
#include "probe.h"

namespace {

using automation::Ref;
using automation::Text;
using automation::Variant;
namespace com = automation::com;

using client::Check;
using client::Hex;

// Calls member `id` with the arguments in declaration order (COM wants them
// last first); `put` sends the last one as the property's new value.
HRESULT Call(IDispatch* object, DISPID id, std::vector<VARIANT> args, VARIANT* result,
             EXCEPINFO* excep = nullptr, UINT* arg_error = nullptr, bool put = false) {
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), put ? &put_id : nullptr, static_cast<UINT>(reversed.size()),
                    put ? 1u : 0u};
  if (result) VariantInit(result);
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT,
                        put ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                        &params, result, excep, arg_error);
}

VARIANT Raw(VARTYPE type) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = type;
  return v;
}

std::int32_t Instances(IDispatch* probe) {
  com::ComVariant result;
  if (FAILED(Call(probe, probe::kInstances, {}, result.Get()))) return -1;
  return result.Value().ToInt32();
}

HRESULT CanUnloadNow() { return client::CanUnloadNow(L"tqcomprobe.dll"); }

IDispatch* NewProbe() {
  CLSID clsid;
  IDispatch* probe = nullptr;
  if (FAILED(CLSIDFromProgID(L"TqComTest.Probe", &clsid))) return nullptr;
  Check(IsEqualCLSID(clsid, com::ToGuid(probe::kClsid)), "CLSIDFromProgID gives the class id");
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&probe))))
    return nullptr;
  return probe;
}

// The keys DllRegisterServer wrote: an in-process server of the apartment
// model, at the file that was loaded, with its program id both ways.
void Registration() {
  const std::wstring clsid = [] {
    const std::string id = probe::kClsid.ToString();
    return std::wstring(id.begin(), id.end());
  }();
  auto value = [](const std::wstring& key, const wchar_t* name) {
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) !=
        ERROR_SUCCESS)
      return std::wstring(L"<missing>");
    return std::wstring(data);
  };
  wchar_t loaded[1024] = {};
  GetModuleFileNameW(GetModuleHandleW(L"tqcomprobe.dll"), loaded, 1024);
  const struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring want;
  } cases[] = {
      {L"CLSID\\" + clsid + L"\\InprocServer32", nullptr, loaded},
      {L"CLSID\\" + clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {L"CLSID\\" + clsid + L"\\ProgID", nullptr, L"TqComTest.Probe"},
      {L"TqComTest.Probe\\CLSID", nullptr, clsid},
  };
  for (const auto& c : cases) {
    const std::wstring got = value(c.key, c.name);
    Check(_wcsicmp(got.c_str(), c.want.c_str()) == 0,
          "registry " + Text(std::u16string(c.key.begin(), c.key.end())).ToUtf8() + " " +
              (c.name ? "ThreadingModel" : "(default)") + ": " +
              Text(std::u16string(got.begin(), got.end())).ToUtf8());
  }
}

// AddRef and Release answer the count; QueryInterface keeps one identity;
// the runtime object lives exactly as long as its last COM reference; the
// module can unload only when nothing is alive or locked.
void ReferenceCounts() {
  IDispatch* a = NewProbe();
  IDispatch* b = NewProbe();
  if (!a || !b) return Check(false, "CoCreateInstance of TqComTest.Probe");
  Check(a->AddRef() == 2, "AddRef answers 2 on a new object");
  Check(a->Release() == 1, "Release answers 1");

  IUnknown* unknown = nullptr;
  ISupportErrorInfo* support = nullptr;
  IUnknown* unknown_again = nullptr;
  Check(SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown))),
        "QueryInterface IUnknown");
  Check(SUCCEEDED(a->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))),
        "QueryInterface ISupportErrorInfo");
  if (unknown && support) {
    Check(
        SUCCEEDED(support->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown_again))),
        "ISupportErrorInfo QueryInterface IUnknown");
    Check(unknown_again == unknown, "every interface gives the same IUnknown");
    Check(support->InterfaceSupportsErrorInfo(IID_IDispatch) == S_OK,
          "IDispatch reports errors through the error object");
    Check(support->InterfaceSupportsErrorInfo(IID_IClassFactory) == S_FALSE,
          "other interfaces do not");
    Check(unknown_again->Release() == 3, "Release of the third reference answers 3");
    Check(support->Release() == 2, "Release of the second reference answers 2");
    Check(unknown->Release() == 1, "Release of the IUnknown answers 1");
  }
  void* none = nullptr;
  Check(a->QueryInterface(IID_IClassFactory, &none) == E_NOINTERFACE && !none,
        "QueryInterface of an interface it lacks: E_NOINTERFACE and null");

  // The object passed in and echoed back is the same COM object, and the
  // call leaves no reference behind.
  {
    VARIANT arg = Raw(VT_DISPATCH);
    V_DISPATCH(&arg) = a;
    com::ComVariant result;
    Check(SUCCEEDED(Call(a, probe::kEcho, {arg}, result.Get())), "Echo of the object itself");
    Check(V_VT(result.Get()) == VT_DISPATCH && V_DISPATCH(result.Get()) == a,
          "an object echoed back is the same IDispatch");
  }
  Check(a->AddRef() == 2 && a->Release() == 1, "Echo of an object leaves its count as it was");

  Check(Instances(a) == 2, "two runtime objects are alive");
  Check(CanUnloadNow() == S_FALSE, "DllCanUnloadNow: S_FALSE while objects are alive");
  Check(b->Release() == 0, "the last Release answers 0");
  Check(Instances(a) == 1, "the last Release destroys the runtime object");
  Check(a->Release() == 0, "the last Release of the other object answers 0");
  Check(CanUnloadNow() == S_OK, "DllCanUnloadNow: S_OK when nothing is alive");

  IClassFactory* factory = nullptr;
  if (FAILED(CoGetClassObject(com::ToGuid(probe::kClsid), CLSCTX_INPROC_SERVER, nullptr,
                              IID_IClassFactory, reinterpret_cast<void**>(&factory))))
    return Check(false, "CoGetClassObject");
  Check(factory->LockServer(TRUE) == S_OK, "LockServer(TRUE)");
  Check(CanUnloadNow() == S_FALSE, "DllCanUnloadNow: S_FALSE while the server is locked");
  Check(factory->LockServer(FALSE) == S_OK, "LockServer(FALSE)");
  Check(CanUnloadNow() == S_OK, "DllCanUnloadNow: S_OK once unlocked");
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  void* aggregated = nullptr;
  Check(factory->CreateInstance(outer, IID_IUnknown, &aggregated) == CLASS_E_NOAGGREGATION,
        "CreateInstance refuses aggregation");
  Check(factory->Release() == 0, "the factory's last Release answers 0");
}

// Runtime values sent through VARIANTs to the server and echoed back come
// back equal, of the same kind.
void RoundTrips(IDispatch* probe) {
  const struct {
    const char* name;
    Variant value;
  } cases[] = {
      {"Empty", Variant()},
      {"Null", Variant::Null()},
      {"Missing", Variant::Missing()},
      {"True", Variant::Bool(true)},
      {"False", Variant::Bool(false)},
      {"Integer", Variant(std::int16_t{-7})},
      {"Long", Variant(std::int32_t{123456})},
      {"LongLong", Variant(std::int64_t{1} << 40)},
      {"Double", Variant(1.5)},
      {"Currency", Variant(automation::Currency{-123456789})},
      {"Date", Variant(automation::Date{46053.25})},
      {"Text", Variant(Text(std::u16string(u"caf\u00e9 \u4e2d\u6587\0tail", 11)))},
      {"empty Text", Variant(Text())},
      {"Bytes", Variant(automation::Bytes{{0, 255, 7, 0}})},
      {"no Bytes", Variant(automation::Bytes{})},
      {"array", automation::MakeArray({Variant(1), Variant("a"), Variant::Null()}, 1)},
      {"nested array", automation::MakeArray({automation::MakeArray({Variant(2.5)}), Variant()})},
  };
  for (const auto& c : cases) {
    com::ComVariant arg(c.value);
    com::ComVariant result;
    const HRESULT hr = Call(probe, probe::kEcho, {*arg.Get()}, result.Get());
    Check(SUCCEEDED(hr), std::string("Echo ") + c.name + ": " + Hex(hr));
    if (FAILED(hr)) continue;
    Check(result.Value() == c.value, std::string("Echo ") + c.name + " comes back equal");
  }

  // Arrays keep their lower bound across COM.
  {
    com::ComVariant arg(automation::MakeArray({Variant(1)}, 5));
    LONG lower = 0;
    Check(V_VT(arg.Get()) == (VT_ARRAY | VT_VARIANT) &&
              SUCCEEDED(SafeArrayGetLBound(V_ARRAY(arg.Get()), 1, &lower)) && lower == 5,
          "an array's SAFEARRAY has its lower bound");
  }
}

// VARIANT kinds that the runtime holds in another form come back in that form.
void Conversions(IDispatch* probe) {
  DECIMAL one_and_half, fine;
  VarDecFromR8(1.5, &one_and_half);
  VarDecFromR8(0.123456, &fine);
  LONG by_ref_long = 99;
  VARIANT inner = Raw(VT_I2);
  V_I2(&inner) = 12;

  struct Case {
    const char* name;
    VARIANT in;
    Variant out;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, VARIANT in, Variant out) { cases.push_back({name, in, out}); };
  VARIANT v = Raw(VT_UI1);
  V_UI1(&v) = 200;
  add("VT_UI1 is an Integer", v, Variant(std::int16_t{200}));
  v = Raw(VT_I1);
  V_I1(&v) = -5;
  add("VT_I1 is an Integer", v, Variant(std::int16_t{-5}));
  v = Raw(VT_UI2);
  V_UI2(&v) = 65535;
  add("VT_UI2 is a Long", v, Variant(std::int32_t{65535}));
  v = Raw(VT_UI4);
  V_UI4(&v) = 7;
  add("a small VT_UI4 is a Long", v, Variant(std::int32_t{7}));
  v = Raw(VT_UI4);
  V_UI4(&v) = 4000000000u;
  add("a large VT_UI4 is a LongLong", v, Variant(std::int64_t{4000000000}));
  v = Raw(VT_R4);
  V_R4(&v) = 0.5f;
  add("VT_R4 is a Double", v, Variant(0.5));
  v = Raw(VT_DECIMAL);
  V_DECIMAL(&v) = one_and_half;
  V_VT(&v) = VT_DECIMAL;
  add("a Decimal with four places is Currency", v, Variant(automation::Currency{15000}));
  v = Raw(VT_DECIMAL);
  V_DECIMAL(&v) = fine;
  V_VT(&v) = VT_DECIMAL;
  add("a finer Decimal is a Double", v, Variant(0.123456));
  v = Raw(VT_BYREF | VT_I4);
  V_I4REF(&v) = &by_ref_long;
  add("VT_BYREF|VT_I4 is its value", v, Variant(std::int32_t{99}));
  v = Raw(VT_BYREF | VT_VARIANT);
  V_VARIANTREF(&v) = &inner;
  add("VT_BYREF|VT_VARIANT is the value it points to", v, Variant(std::int16_t{12}));

  for (auto& c : cases) {
    com::ComVariant result;
    const HRESULT hr = Call(probe, probe::kEcho, {c.in}, result.Get());
    Check(SUCCEEDED(hr), std::string(c.name) + ": " + Hex(hr));
    if (SUCCEEDED(hr)) Check(result.Value() == c.out, c.name);
  }

  // Kinds the runtime cannot hold are refused, naming the argument.
  const struct {
    const char* name;
    VARTYPE type;
    HRESULT want;
  } refused[] = {
      {"VT_ERROR other than a missing argument", VT_ERROR, DISP_E_TYPEMISMATCH},
      {"a VT_UI8 beyond LongLong", VT_UI8, DISP_E_OVERFLOW},
      {"VT_RECORD", VT_RECORD, DISP_E_TYPEMISMATCH},
  };
  for (const auto& r : refused) {
    VARIANT bad = Raw(r.type);
    if (r.type == VT_ERROR) V_ERROR(&bad) = E_FAIL;
    if (r.type == VT_UI8) V_UI8(&bad) = ~0ull;
    if (r.type == VT_RECORD) bad.pRecInfo = nullptr;
    com::ComVariant result;
    UINT arg_error = 99;
    const HRESULT hr =
        Call(probe, probe::kAppend, {Raw(VT_EMPTY), bad}, result.Get(), nullptr, &arg_error);
    Check(hr == r.want, std::string(r.name) + ": " + Hex(hr) + ", want " + Hex(r.want));
    Check(arg_error == 0, std::string(r.name) + " names its argument (the last, index 0)");
  }

  // A missing argument arrives as Missing.
  VARIANT missing = Raw(VT_ERROR);
  V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
  com::ComVariant is_missing;
  Check(SUCCEEDED(Call(probe, probe::kIsMissing, {missing}, is_missing.Get())) &&
            V_VT(is_missing.Get()) == VT_BOOL && V_BOOL(is_missing.Get()) == VARIANT_TRUE,
        "VT_ERROR DISP_E_PARAMNOTFOUND is a missing argument");
}

// A member's change of an argument goes back through a reference, in the
// reference's own type; an unchanged one is left exactly as it was.
void ByReference(IDispatch* probe) {
  VARIANT text = Raw(VT_BSTR);
  V_BSTR(&text) = SysAllocString(L"left");
  VARIANT suffix = Raw(VT_BSTR);
  V_BSTR(&suffix) = SysAllocString(L"+right");
  VARIANT ref = Raw(VT_BYREF | VT_VARIANT);
  V_VARIANTREF(&ref) = &text;
  com::ComVariant result;
  Check(SUCCEEDED(Call(probe, probe::kAppend, {ref, suffix}, result.Get())),
        "Append by VARIANT reference");
  Check(V_VT(&text) == VT_BSTR && com::FromBstr(V_BSTR(&text)) == Text("left+right"),
        "Append writes through VT_BYREF|VT_VARIANT");

  BSTR typed_text = SysAllocString(L"a");
  VARIANT typed = Raw(VT_BYREF | VT_BSTR);
  V_BSTRREF(&typed) = &typed_text;
  Check(SUCCEEDED(Call(probe, probe::kAppend, {typed, suffix}, result.Out())),
        "Append by BSTR reference");
  Check(com::FromBstr(typed_text) == Text("a+right"), "Append writes through VT_BYREF|VT_BSTR");

  short small = 41;
  VARIANT typed_short = Raw(VT_BYREF | VT_I2);
  V_I2REF(&typed_short) = &small;
  Check(SUCCEEDED(Call(probe, probe::kIncrement, {typed_short}, result.Out())),
        "Increment by Integer reference");
  Check(small == 42, "a Long result goes back converted to the Integer reference");

  small = 32767;
  EXCEPINFO excep{};
  const HRESULT hr = Call(probe, probe::kIncrement, {typed_short}, result.Out(), &excep);
  const automation::Error error = com::FromExcepInfo(&excep);
  Check(hr == DISP_E_EXCEPTION && error.Number() == automation::kErrOverflow && small == 32767,
        "a result too large for the Integer reference raises 6 and leaves it");

  DECIMAL fine;
  wchar_t digits[] = L"0.1234567890123456789";
  VarDecFromStr(digits, LOCALE_INVARIANT, 0, &fine);
  const DECIMAL before = fine;
  VARIANT typed_decimal = Raw(VT_BYREF | VT_DECIMAL);
  V_DECIMALREF(&typed_decimal) = &fine;
  Check(SUCCEEDED(Call(probe, probe::kEcho, {typed_decimal}, result.Out())),
        "Echo of a Decimal reference");
  Check(VarDecCmp(&fine, const_cast<DECIMAL*>(&before)) == VARCMP_EQ,
        "an argument the member did not change is not rewritten (no Decimal digits lost)");

  VariantClear(&text);
  VariantClear(&suffix);
  SysFreeString(typed_text);

  // A property put sends its value as the named argument DISPID_PROPERTYPUT.
  VARIANT name = Raw(VT_BSTR);
  V_BSTR(&name) = SysAllocString(L"probe one");
  Check(SUCCEEDED(Call(probe, probe::kName, {name}, nullptr, nullptr, nullptr, true)), "put Name");
  Check(SUCCEEDED(Call(probe, probe::kName, {}, result.Out())) &&
            result.Value() == Variant(Text("probe one")),
        "get Name gives what was put");
  DISPPARAMS no_named{&name, nullptr, 1, 0};
  Check(probe->Invoke(probe::kName, IID_NULL, 0, DISPATCH_PROPERTYPUT, &no_named, nullptr, nullptr,
                      nullptr) == DISP_E_PARAMNOTOPTIONAL,
        "a put without DISPID_PROPERTYPUT is refused");
  VariantClear(&name);
}

// Names resolve without regard to case; unknown names are refused.
void Names(IDispatch* probe) {
  const struct {
    const wchar_t* name;
    HRESULT hr;
    DISPID id;
  } cases[] = {
      {L"Echo", S_OK, probe::kEcho},
      {L"cAlLbAcK", S_OK, probe::kCallBack},
      {L"NoSuchMember", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
  };
  for (const auto& c : cases) {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(c.name)};
    DISPID id = 12345;
    const HRESULT hr = probe->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    Check(hr == c.hr && id == c.id,
          "GetIDsOfNames " + Text(reinterpret_cast<const char16_t*>(c.name)).ToUtf8());
  }
  UINT count = 9;
  Check(probe->GetTypeInfoCount(&count) == S_OK && count == 0, "no type information");
  // A class registered without a type library describes nothing.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  Check(probe->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info) == DISP_E_BADINDEX && !info,
        "GetTypeInfo without type information: DISP_E_BADINDEX and null");
  void* class_info = nullptr;
  Check(probe->QueryInterface(IID_IProvideClassInfo, &class_info) == E_NOINTERFACE && !class_info,
        "no IProvideClassInfo without type information");
}

// A raised error arrives as EXCEPINFO and as the thread's error object, with
// its number in the HRESULT; the runtime's view of the object raises the
// same automation Error.
void Errors(IDispatch* probe) {
  const struct {
    std::int32_t number;
    HRESULT scode;
  } cases[] = {
      {1234, static_cast<HRESULT>(0x800A04D2)},
      {automation::kErrAdoItemNotFound, static_cast<HRESULT>(0x800A0CC1)},
      {automation::kErrDatabase, static_cast<HRESULT>(0x80040E14)},
  };
  for (const auto& c : cases) {
    const std::string what = "error " + std::to_string(c.number);
    VARIANT number = Raw(VT_I4);
    V_I4(&number) = c.number;
    com::ComVariant description(Variant(Text("boom")));
    EXCEPINFO excep{};
    com::ComVariant result;
    HRESULT hr = Call(probe, probe::kFail, {number, *description.Get()}, result.Get(), &excep);
    Check(hr == DISP_E_EXCEPTION, what + ": DISP_E_EXCEPTION, not " + Hex(hr));
    Check(excep.scode == c.scode, what + ": scode " + Hex(excep.scode));
    const automation::Error error = com::FromExcepInfo(&excep);
    Check(error.Number() == c.number && error.Description() == Text("boom") &&
              error.Source() == Text("TqComTest.Probe"),
          what + ": EXCEPINFO carries number, description and source");

    // Without an EXCEPINFO the HRESULT is the error's and the thread's
    // error object describes it.
    hr = Call(probe, probe::kFail, {number, *description.Get()}, result.Out());
    Check(hr == c.scode, what + ": without EXCEPINFO the HRESULT is " + Hex(hr));
    const automation::Error from_info = com::ErrorFromHresult(hr, probe, IID_IDispatch);
    Check(from_info.Number() == c.number && from_info.Description() == Text("boom") &&
              from_info.Source() == Text("TqComTest.Probe"),
          what + ": the error object carries description and source");
  }

  // The runtime's view of the COM object: the automation Error itself.
  Ref<automation::Object> object = com::FromUnknown(probe);
  Ref<automation::Dispatch> dispatch = automation::QueryRef<automation::Dispatch>(object);
  Check(static_cast<bool>(dispatch), "the runtime's view of the object has Dispatch");
  if (!dispatch) return;
  std::vector<Variant> args{Variant(std::int32_t{77}), Variant("raised")};
  try {
    dispatch->InvokeByName(u"fail", args);
    Check(false, "Fail through the runtime raises");
  } catch (const automation::Error& e) {
    Check(e.Number() == 77 && e.Description() == Text("raised") &&
              e.Source() == Text("TqComTest.Probe"),
          "Fail through the runtime raises the same Error");
  }
  try {
    dispatch->GetIdOfName(u"NoSuchMember");
    Check(false, "an unknown name through the runtime raises");
  } catch (const automation::Error& e) {
    Check(e.Number() == automation::kErrNoSuchMember, "an unknown name raises 438");
  }
  std::vector<Variant> one{Variant(1)};
  try {
    dispatch->InvokeByName(u"Append", one);
    Check(false, "a wrong argument count through the runtime raises");
  } catch (const automation::Error& e) {
    Check(e.Number() == automation::kErrWrongArgCount, "a wrong argument count raises 450");
  }
}

// The runtime's create by name: a registered class, and 429 naming the
// program id for one that is not.
// Create by name both ways: the back end's own CreateObject, and the class
// registry's (automation/registry.h), which every caller of the runtime uses
// and which on Windows finds the class in the system registry and has COM
// create it.
void CreateByName() {
  const struct {
    const char* way;
    Ref<automation::Object> (*create)(const Text&);
  } ways[] = {
      {"com::CreateObject", &com::CreateObject},
      {"automation::CreateObject",
       [](const Text& name) { return automation::CreateObject(name); }},
  };
  for (const auto& w : ways) {
    const std::string way = w.way;
    try {
      Ref<automation::Dispatch> probe =
          automation::QueryRef<automation::Dispatch>(w.create(u"tqcomtest.probe"));
      Check(static_cast<bool>(probe), way + " gives a Dispatch");
      if (probe) {
        std::vector<Variant> none;
        Check(probe->InvokeByName(u"Instances", none, automation::InvokeKind::kPropertyGet) ==
                  Variant(std::int32_t{1}),
              way + " made one runtime object in the server");
      }
    } catch (const automation::Error& e) {
      Check(false, way + " of TqComTest.Probe raised " + e.what());
    }
    try {
      w.create(u"TqComTest.NoSuchClass");
      Check(false, way + " of an unregistered name raises");
    } catch (const automation::Error& e) {
      Check(e.Number() == automation::kErrCannotCreate &&
                e.Description() ==
                    Text("ActiveX component can't create object: TqComTest.NoSuchClass"),
            way + " of an unregistered name raises 429: " + e.what());
    }
    Check(CanUnloadNow() == S_OK, "the object " + way + " made is gone with its last reference");
  }
  try {
    const std::optional<automation::Guid> id = automation::ClassIdFromProgId(u"TQCOMTEST.PROBE");
    Check(id && *id == probe::kClsid, "ClassIdFromProgId finds the class in the system registry");
    Check(!automation::ClassIdFromProgId(u"TqComTest.NoSuchClass"),
          "ClassIdFromProgId of an unregistered name is none");
    Ref<automation::Dispatch> by_id =
        automation::QueryRef<automation::Dispatch>(automation::CreateObject(probe::kClsid));
    Check(static_cast<bool>(by_id), "automation::CreateObject by class id gives a Dispatch");
  } catch (const automation::Error& e) {
    Check(false, std::string("the class registry by class id raised ") + e.what());
  }
}

// The class registry's own registrations on Windows: keys in the system
// registry that COM then creates from. A registration without a program id
// (a class id that ProgIDFromCLSID knows nothing of) is removed by its class
// id alone, and HKEY_CLASSES_ROOT keeps everything else.
void LibraryRegistrations() {
  const automation::Guid clsid{
      0x5E1D3C2B, 0x7A44, 0x4C1E, {0x9F, 0x20, 0x61, 0x0B, 0x3D, 0x8E, 0x51, 0xA7}};
  const Text name = u"TqComTest.ProbeAgain";
  try {
    HMODULE server = LoadLibraryW(L"tqcomprobe.dll");
    const std::string library = automation::LibraryPathOf(
        reinterpret_cast<const void*>(GetProcAddress(server, "DllCanUnloadNow")));
    FreeLibrary(server);
    // The probe's DllGetClassObject answers only its own class id.
    automation::RegisterLibraryClass({name, probe::kClsid, library});
    Check(static_cast<bool>(automation::CreateObject(name)),
          "a class the registry registered is created by its name");
    automation::RegisterLibraryClass({u"TqComTest.Probe", probe::kClsid, library});
    automation::RegisterLibraryClass({name, clsid, library});
    try {
      automation::CreateObject(name);
      Check(false, "a class the server does not serve cannot be created");
    } catch (const automation::Error& e) {
      Check(e.Number() == automation::kErrCannotCreate,
            std::string("a class the server does not serve raises 429: ") + e.what());
    }
    Check(automation::UnregisterLibraryClass(clsid), "UnregisterLibraryClass finds the class");
    Check(!automation::ClassIdFromProgId(name), "the program id is gone with the class");
    Check(!automation::UnregisterLibraryClass(clsid), "a second UnregisterLibraryClass finds none");
    // Class keys without a program id, then removed by the class id.
    const std::string id = clsid.ToString();
    const std::wstring key = L"CLSID\\" + std::wstring(id.begin(), id.end()) + L"\\InprocServer32";
    HKEY created = nullptr;
    Check(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                          &created, nullptr) == ERROR_SUCCESS,
          "a class key without a program id is made");
    if (created) {
      const std::wstring path(library.begin(), library.end());
      RegSetValueExW(created, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(created);
    }
    Check(automation::UnregisterLibraryClass(clsid),
          "UnregisterLibraryClass finds a class without a program id");
    Check(automation::ClassIdFromProgId(u"TqComTest.Probe") == probe::kClsid,
          "removing a class without a program id leaves the other classes");
    HKEY clsid_root = nullptr;
    Check(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &clsid_root) == ERROR_SUCCESS,
          "removing a class without a program id leaves HKEY_CLASSES_ROOT\\CLSID");
    if (clsid_root) RegCloseKey(clsid_root);
  } catch (const automation::Error& e) {
    Check(false, std::string("the registry's registrations raised ") + e.what());
  }
  try {
    automation::RegisterLibraryClass({Text(), clsid, "C:\\x.dll"});
    Check(false, "a registration without a program id raises");
  } catch (const automation::Error& e) {
    Check(e.Number() == automation::kErrInvalidCall,
          std::string("a registration without a program id raises 5: ") + e.what());
  }
}

// The class registry's server exports through the system loader: the
// registry loads the server itself and calls its DllRegisterServer (the
// keys it writes are those Registration checks) and lets go of it again;
// a file that is not there raises 53.
void ServerExports() {
  try {
    HMODULE module = GetModuleHandleW(L"tqcomprobe.dll");
    const bool loaded = module != nullptr;
    if (!loaded) module = LoadLibraryW(L"tqcomprobe.dll");
    const std::string path =
        automation::LibraryPathOf(reinterpret_cast<const void*>(GetProcAddress(module, "DllCanUnloadNow")));
    Check(path.size() > 15 && path.substr(path.size() - 14) == "tqcomprobe.dll",
          "LibraryPathOf names the server's file: " + path);
    automation::RegisterServerFromLibrary(path);
    if (!loaded) FreeLibrary(module);
    Check(automation::FreeUnusedLibraries() == 1,
          "FreeUnusedLibraries lets go of the server, which has no object alive");
  } catch (const automation::Error& e) {
    Check(false, std::string("RegisterServerFromLibrary raised ") + e.what());
  }
  try {
    automation::RegisterServerFromLibrary("C:\\no\\such\\server.dll");
    Check(false, "RegisterServerFromLibrary of a missing file raises");
  } catch (const automation::Error& e) {
    Check(e.Number() == automation::kErrFileNotFound,
          std::string("RegisterServerFromLibrary of a missing file raises 53: ") + e.what());
  }
}

// A runtime object of this program passed to the server, which calls it
// back by name through its COM object; the callee's change of its argument
// comes back through the server's by-reference argument.
class Doubler final : public automation::Dispatch {
 public:
  automation::DispId GetIdOfName(const Text& name) override {
    if (name.EqualsNoCase(u"Twice")) return 1;
    automation::Raise(automation::kErrNoSuchMember);
  }
  Variant Invoke(automation::DispId id, automation::InvokeKind, std::span<Variant> args) override {
    if (id != 1) automation::Raise(automation::kErrNoSuchMember);
    if (args.size() != 1) automation::Raise(automation::kErrWrongArgCount);
    ++calls;
    return Variant(args[0].ToInt32() * 2);
  }
  int calls = 0;
};

void CallBacks(IDispatch* probe) {
  Ref<Doubler> doubler = automation::MakeRef<Doubler>();
  Ref<automation::Dispatch> server =
      automation::QueryRef<automation::Dispatch>(com::FromUnknown(probe));
  if (!server) return Check(false, "the runtime's view of the probe");
  {
    std::vector<Variant> args{Variant(doubler), Variant("twice"), Variant(21)};
    const Variant result = server->InvokeByName(u"CallBack", args);
    Check(result == Variant(42) && doubler->calls == 1,
          "the server calls this program's runtime object back by name");
    std::vector<Variant> echo{Variant(doubler)};
    Check(server->InvokeByName(u"Echo", echo).ToObject().Get() == doubler.Get(),
          "this program's runtime object comes back as itself");
  }
  Check(doubler->RefCount() == 1, "the server kept no reference on the object");
}

// COM unloads the server only when its DllCanUnloadNow says so: not while
// one of its objects is alive, and once the last one is released.
void Unloading() {
  IDispatch* probe = NewProbe();
  if (!probe) return Check(false, "CoCreateInstance of TqComTest.Probe");
  CoFreeUnusedLibrariesEx(0, 0);
  Check(GetModuleHandleW(L"tqcomprobe.dll") != nullptr,
        "the server stays loaded while an object lives");
  Check(probe->Release() == 0, "the last Release answers 0");
  CoFreeUnusedLibrariesEx(0, 0);
  Check(GetModuleHandleW(L"tqcomprobe.dll") == nullptr,
        "the server is unloaded after the last Release");
}

}  // namespace

int main() {
  if (FAILED(CoInitialize(nullptr))) {
    std::printf("FAIL CoInitialize\n");
    return 1;
  }
  ReferenceCounts();
  CreateByName();
  if (IDispatch* probe = NewProbe()) {
    Registration();
    RoundTrips(probe);
    Conversions(probe);
    ByReference(probe);
    Names(probe);
    Errors(probe);
    CallBacks(probe);
    Check(probe->Release() == 0, "the probe's last Release answers 0");
  } else {
    Check(false, "CoCreateInstance of TqComTest.Probe");
  }
  Check(com::LiveObjectCount() == 0, "this program holds no COM object or proxy at the end");
  ServerExports();
  LibraryRegistrations();
  Unloading();
  CoUninitialize();
  std::printf("com_client: %d failures\n", client::g_failures);
  return client::g_failures == 0 ? 0 : 1;
}
