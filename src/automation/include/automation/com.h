// The runtime's COM back end (Windows only).
//
// Carries the runtime's values, errors and objects across COM's binary
// interfaces, in both directions:
//
// - Text and BSTR; Variant and VARIANT (by-reference VARIANTs are followed,
//   and written back through when a callee changed the value);
// - a raised Error and EXCEPINFO / IErrorInfo (number, description, source);
// - a runtime Dispatch object handed to COM as a real COM object (IUnknown,
//   IDispatch, ISupportErrorInfo; for an object of a class with a type
//   library also its type information, IProvideClassInfo and its
//   early-bound dual interfaces) that keeps the runtime object alive while
//   COM holds a reference, and a caller's COM object seen as a runtime
//   Dispatch (by name through GetIDsOfNames, or IDispatchEx for script
//   objects);
// - a class factory (IClassFactory) that makes runtime objects, creation by
//   name (CLSIDFromProgID, CoCreateInstance), the registry keys of an
//   in-process server, and the module's live-object and lock count that an
//   in-process server's DllCanUnloadNow reports.
//
// Every function here runs on a thread that has initialised COM
// (CoInitialize / OleInitialize) unless it says otherwise. Functions that
// return a COM pointer return it with one reference that the caller owns.
#pragma once

#ifndef _WIN32
#error "automation/com.h is the Windows back end of the runtime"
#endif

#include <oaidl.h>
#include <ocidl.h>
#include <oleauto.h>
#include <unknwn.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "automation/dispatch.h"
#include "automation/error.h"
#include "automation/object.h"
#include "automation/text.h"
#include "automation/variant.h"

namespace automation::com {

// --- Ids --------------------------------------------------------------------

GUID ToGuid(const Guid& id);
Guid FromGuid(const GUID& id);

// --- Text and BSTR ----------------------------------------------------------

// A new BSTR with the same code units (embedded NULs kept); the caller frees
// it with SysFreeString. Raises 7 when it cannot be allocated.
BSTR ToBstr(const Text& text);
// The code units of `bstr`, its whole length (SysStringLen); a null BSTR is
// the empty text.
Text FromBstr(BSTR bstr);

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const Text& text) : s_(ToBstr(text)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(s_); }
  BSTR Get() const { return s_; }
  // The address to receive a BSTR from a COM call; frees the one held.
  BSTR* Out() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  Text ToText() const { return FromBstr(s_); }

 private:
  BSTR s_ = nullptr;
};

// --- Variant and VARIANT ------------------------------------------------------

// Writes `value` into `out`, which must hold nothing that needs freeing
// (VariantInit'd or cleared); the caller clears it with VariantClear.
//   Empty VT_EMPTY, Null VT_NULL, Missing VT_ERROR DISP_E_PARAMNOTFOUND,
//   Boolean VT_BOOL, 16/32/64-bit integers VT_I2/VT_I4/VT_I8, Double VT_R8,
//   Currency VT_CY, Date VT_DATE, Text VT_BSTR, Bytes a SAFEARRAY of VT_UI1
//   (lower bound 0), an array a SAFEARRAY of VT_VARIANT with its lower bound,
//   an object VT_DISPATCH (VT_UNKNOWN when it has no Dispatch; Nothing is a
//   null VT_DISPATCH). A runtime object that stands for a COM object hands
//   out that COM object itself; the same runtime object is always the same
//   COM object while COM holds it.
// Raises 7 when memory runs out; `out` is then VT_EMPTY.
void ToVariant(const Variant& value, VARIANT* out);

// The runtime value of `value`. By-reference VARIANTs (VT_BYREF with
// VT_VARIANT or a typed value) give the value they point to. Besides the
// kinds above: VT_I1, VT_UI1 give a 16-bit integer; VT_UI2, VT_INT a 32-bit
// one; VT_UI4, VT_UINT a 32-bit one when it fits, else 64-bit; VT_UI8 a
// 64-bit one (6 when it does not fit); VT_R4 a Double; VT_DECIMAL Currency
// when Currency holds it exactly, else a Double; a one-dimensional SAFEARRAY
// of VT_UI1 Bytes, of VT_VARIANT an array with its lower bound. A COM object
// that is one of this runtime's own gives the runtime object back; any
// other becomes a runtime Dispatch that calls it. Raises 13 for other kinds
// (other VT_ERROR codes, arrays of other types or dimensions, records).
Variant FromVariant(const VARIANT& value);

// Writes `value` back through a by-reference argument: into the VARIANT that
// a VT_BYREF|VT_VARIANT points to, or converted (VariantChangeType) to the
// type a typed reference points to, freeing the value it replaces. Does
// nothing for an argument passed by value. Raises 13 or 6 when the value has
// no form of the referenced type.
void WriteBack(const Variant& value, VARIANT* arg);

// Owns one VARIANT.
class ComVariant {
 public:
  ComVariant() { VariantInit(&v_); }
  explicit ComVariant(const Variant& value) : ComVariant() { com::ToVariant(value, &v_); }
  ComVariant(const ComVariant&) = delete;
  ComVariant& operator=(const ComVariant&) = delete;
  ~ComVariant() { VariantClear(&v_); }
  VARIANT* Get() { return &v_; }
  const VARIANT* Get() const { return &v_; }
  // Cleared, to receive a result.
  VARIANT* Out() {
    VariantClear(&v_);
    return &v_;
  }
  Variant Value() const { return FromVariant(v_); }

 private:
  VARIANT v_;
};

// --- Errors -------------------------------------------------------------------

// The HRESULT that carries error `number`: the numbers of the automation
// errors (1 to 65535) in the control facility (0x800A0000 + number), as the
// platform's script and language runtimes report them; a number that is
// already an HRESULT (negative) unchanged.
HRESULT HresultOf(std::int32_t number);
// The error number an HRESULT stands for: the inverse of HresultOf for the
// control facility; the automation error that a standard dispatch failure
// means (DISP_E_MEMBERNOTFOUND and DISP_E_UNKNOWNNAME 438,
// DISP_E_BADPARAMCOUNT 450, DISP_E_TYPEMISMATCH 13, DISP_E_PARAMNOTOPTIONAL
// 449, DISP_E_OVERFLOW 6, DISP_E_BADINDEX 9, E_OUTOFMEMORY 7, E_INVALIDARG
// 5); any other HRESULT itself.
std::int32_t NumberOf(HRESULT hr);

// The result code of the exception being handled, for a server's exported
// functions (DllGetClassObject, DllRegisterServer, ...), which may not let
// an exception out: running out of memory as E_OUTOFMEMORY, anything else as
// `failure`. Call only inside a catch block.
HRESULT ExportFailure(HRESULT failure) noexcept;

// Fills `info` (which holds nothing to free) with the error: scode
// HresultOf(number), wCode 0, the source and description as BSTRs.
void ToExcepInfo(const Error& error, EXCEPINFO* info) noexcept;
// The error an EXCEPINFO describes (after its deferred fill-in, when it has
// one); frees the strings it holds. The number is NumberOf(scode), or wCode
// when scode is 0; an empty description is the number's standard one.
Error FromExcepInfo(EXCEPINFO* info);

// Makes `error` the thread's error object (SetErrorInfo), for the interface
// `iid`, and returns HresultOf(error.Number()): what a COM method returns
// after a raised error.
HRESULT SetErrorInfoFrom(const Error& error, const GUID& iid) noexcept;
// The error a failed COM call `hr` on `object` through interface `iid`
// means: the thread's error object when `object` says (ISupportErrorInfo)
// that the interface reports one, with the number NumberOf(hr); otherwise
// NumberOf(hr) with its standard description, or "Automation error" and the
// HRESULT in hex for one that has no number of its own.
Error ErrorFromHresult(HRESULT hr, IUnknown* object, const GUID& iid);

// --- Objects --------------------------------------------------------------------

// The COM object for the runtime object `object` (an IDispatch when it is a
// Dispatch, else an IUnknown), with one reference for the caller; nullptr
// for an empty Ref. A runtime object that stands for a COM object gives that
// COM object. The COM object holds a reference on the runtime object until
// its last Release.
IUnknown* ToUnknown(const Ref<Object>& object);
// The same, as IDispatch; nullptr for an object that has no Dispatch.
IDispatch* ToDispatch(const Ref<Object>& object);
// The runtime object for the COM object `unknown` (which may be null: an
// empty Ref): the runtime object itself when `unknown` is one that
// ToUnknown made, otherwise a runtime Dispatch that holds a reference on it
// and calls it late-bound. Members are found by GetIDsOfNames, and through
// IDispatchEx::GetDispID when GetIDsOfNames fails and the object has
// IDispatchEx (as script objects do); such an object is then called through
// InvokeEx with its arguments by reference (VT_BYREF|VT_VARIANT), so that a
// script procedure's assignment to a parameter comes back. Other objects get
// their arguments by value. Errors the COM object raises come back as the
// automation Error (FromExcepInfo, ErrorFromHresult).
Ref<Object> FromUnknown(IUnknown* unknown);

// A class factory for one class: CreateInstance makes a runtime object with
// `create` and hands out its COM object (ToUnknown) for the asked interface
// (CLASS_E_NOAGGREGATION for an outer object, E_NOINTERFACE, or the HRESULT
// of an error `create` raised, set as the thread's error object). LockServer
// counts in the module's lock count.
IClassFactory* MakeClassFactory(std::function<Ref<Object>()> create);

struct InprocClass;
// The same for the class `cls` describes: the COM objects it makes carry the
// class's type information and early-bound interfaces (see InprocClass). An
// object keeps them while COM holds it; handed out again by ToUnknown after
// its last Release it is a plain runtime object's COM object.
IClassFactory* MakeClassFactory(const InprocClass& cls, std::function<Ref<Object>()> create);

// The module's live COM objects (those ToUnknown made and the runtime
// objects that stand for COM objects: both hold references across calls)
// and its server locks (IClassFactory::LockServer, LockModule).
std::uint32_t LiveObjectCount();
std::uint32_t LockCount();
// Module state that holds references past a call (a saved object, say)
// counts as a lock too.
void LockModule();
void UnlockModule();
// DllCanUnloadNow's answer: S_OK when nothing is live and nothing locked,
// else S_FALSE.
HRESULT CanUnloadNow();

// --- Create by name and registration ----------------------------------------

// Creates the class registered as `prog_id` (CLSIDFromProgID, then
// CoCreateInstance in process or as a local server) and returns its runtime
// object. Raises 429 "ActiveX component can't create object: <prog id>",
// followed by the HRESULT in parentheses when the class is registered but
// cannot be created.
Ref<Object> CreateObject(const Text& prog_id);
// The same for a class id; `name` is what the 429 error names.
Ref<Object> CreateInstance(const Guid& clsid, const Text& name);

// --- Type information and early binding -------------------------------------

// The function table of one early-bound dual interface of a COM object: made
// on the object's first QueryInterface for the interface and destroyed with
// the object. Its IUnknown and IDispatch methods are the object's own (one
// identity, one reference count); see DualInterface.
class EarlyBound {
 public:
  virtual ~EarlyBound() = default;
  // The interface pointer QueryInterface hands out.
  virtual IUnknown* Interface() = 0;
};

// One early-bound interface of a class: its id and what makes its function
// table over the COM object `object` (the object's IDispatch, not AddRef'd:
// the table lives inside the object). `make` may raise.
struct DualInterfaceOfClass {
  Guid iid;
  std::unique_ptr<EarlyBound> (*make)(IDispatch* object, const GUID& iid);
};

// Calls member `id` of the COM object `object` through its IDispatch::Invoke
// (the runtime object's member table, as a late-bound caller reaches it),
// for an early-bound method of interface `iid`. `args` are the method's
// parameters in declared order, each a VARIANT by reference to the caller's
// own parameter (VT_BYREF|VT_BSTR pointing to a BSTR*, say), so that an
// [in, out] parameter gets what the member writes back, the value it
// replaces freed. The result is converted to `result_type` (VT_BOOL, VT_I4,
// VT_BSTR, VT_DISPATCH or VT_VARIANT) and stored at `result` (the [out,
// retval] parameter; VT_EMPTY and null for a method without one). A raised
// error becomes the thread's error object for `iid` and its HRESULT.
HRESULT CallEarlyBound(IDispatch* object, const GUID& iid, DISPID id, std::span<VARIANT> args,
                       VARTYPE result_type, void* result) noexcept;

// The base of the function table of the dual interface I (a header that
// widl generates from the interface's IDL declares I as a C++ class derived
// from IDispatch): IUnknown and IDispatch go to the object, and each of I's
// own methods is written as one CallMember, for example
//   HRESULT STDMETHODCALLTYPE getTransferMsg(BSTR* strMsg, VARIANT_BOOL* ret) override {
//     return CallMember(kGetTransferMsg, ret, strMsg);
//   }
template <class I>
class DualInterface : public I, public EarlyBound {
 public:
  DualInterface(IDispatch* object, const GUID& iid) : object_(object), iid_(iid) {}
  DualInterface(const DualInterface&) = delete;
  DualInterface& operator=(const DualInterface&) = delete;

  IUnknown* Interface() override { return static_cast<I*>(this); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return object_->QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return object_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return object_->Release(); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return object_->GetTypeInfoCount(count);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return object_->GetTypeInfo(index, lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override {
    return object_->GetIDsOfNames(iid, names, count, lcid, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* arg_error) override {
    return object_->Invoke(id, iid, lcid, flags, params, result, excep, arg_error);
  }

 protected:
  // Member `id` (a method or a property read) with the method's parameters
  // `params` (pointers of the kinds ByRef takes) and its [out, retval]
  // parameter `result`; E_POINTER when one of them is null.
  template <class R, class... P>
  HRESULT CallMember(DISPID id, R* result, P*... params) {
    if (!result || ((params == nullptr) || ...)) return E_POINTER;
    VARIANT args[sizeof...(P) + 1] = {ByRef(params)..., VARIANT{}};
    return CallEarlyBound(object_, iid_, id, std::span<VARIANT>(args, sizeof...(P)),
                          ResultType(result), result);
  }

 private:
  static VARIANT Reference(VARTYPE type, void* p) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BYREF | type;
    v.byref = p;
    return v;
  }
  static VARIANT ByRef(BSTR* p) { return Reference(VT_BSTR, p); }
  static VARIANT ByRef(IDispatch** p) { return Reference(VT_DISPATCH, p); }
  static VARIANT ByRef(VARIANT_BOOL* p) { return Reference(VT_BOOL, p); }
  static VARIANT ByRef(LONG* p) { return Reference(VT_I4, p); }
  static VARIANT ByRef(VARIANT* p) { return Reference(VT_VARIANT, p); }
  static VARTYPE ResultType(VARIANT_BOOL*) { return VT_BOOL; }
  static VARTYPE ResultType(LONG*) { return VT_I4; }
  static VARTYPE ResultType(BSTR*) { return VT_BSTR; }
  static VARTYPE ResultType(IDispatch**) { return VT_DISPATCH; }
  static VARTYPE ResultType(VARIANT*) { return VT_VARIANT; }

  IDispatch* const object_;
  const GUID iid_;
};

// What an in-process server writes for one class under HKEY_CLASSES_ROOT,
// and what its class factory (MakeClassFactory) makes its objects of.
struct InprocClass {
  Guid clsid;
  Text prog_id;
  Text description;
  Text threading_model = u"Apartment";
  // The type library that describes the class (all zero: none) with its
  // version, and the class's default dual interface there. An object of a
  // class with one answers GetTypeInfoCount 1 and GetTypeInfo with that
  // interface, and IProvideClassInfo::GetClassInfo with the class's coclass
  // (the registered library, else the module's own embedded one).
  Guid libid{};
  unsigned short major = 0;
  unsigned short minor = 0;
  Guid default_iid{};
  // The dual interfaces callable through their function tables, besides
  // IDispatch; ISupportErrorInfo answers S_OK for each.
  std::vector<DualInterfaceOfClass> dual_interfaces{};
};

// The full path of the module (DLL or program) that contains `address`.
// Raises 53 when the address belongs to none.
Text ModulePathOf(const void* address);

// DllRegisterServer's work for `cls`, served by the module at `module_path`:
//   CLSID\{clsid}                 (default) description
//   CLSID\{clsid}\InprocServer32  (default) module_path, ThreadingModel
//   CLSID\{clsid}\ProgID          (default) prog id
//   <prog id>                     (default) description
//   <prog id>\CLSID               (default) {clsid}
//   CLSID\{clsid}\TypeLib         (default) {libid}    (a class with a
//   CLSID\{clsid}\Version         (default) major.minor  type library)
// Returns S_OK or the failing registry call's HRESULT; E_INVALIDARG for an
// empty program id.
HRESULT RegisterInprocClass(const InprocClass& cls, const Text& module_path);
// DllUnregisterServer's work: removes both keys with everything under them
// (only the class id's when the program id is empty). Keys that are already
// gone are no failure.
HRESULT UnregisterInprocClass(const InprocClass& cls);

// Registers the type library embedded in the module at `module_path` (its
// first TYPELIB resource): the TypeLib key and an Interface key for each of
// its automation interfaces (LoadTypeLibEx with REGKIND_REGISTER).
HRESULT RegisterEmbeddedTypeLibrary(const Text& module_path);
// Removes the registration of the type library `libid` version
// major.minor; one that is not registered is no failure.
HRESULT UnregisterTypeLibrary(const Guid& libid, unsigned short major, unsigned short minor);

}  // namespace automation::com
