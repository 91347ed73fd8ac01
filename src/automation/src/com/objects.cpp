// Runtime objects as COM objects, COM objects as runtime objects, the class
// factory and the module's counts.

#include <dispex.h>

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "automation/com.h"

namespace automation::com {
namespace {

std::atomic<std::uint32_t> g_live{0};
std::atomic<std::uint32_t> g_locks{0};

// IDispatchEx's interface id (not in every import library's uuid set).
constexpr GUID kIidDispatchEx = {
    0xa6ef9860, 0xc720, 0x11d0, {0x93, 0x37, 0x00, 0xa0, 0xc9, 0x0d, 0xca, 0xa9}};

// The runtime's view of a COM object; see FromUnknown.
class ComProxy final : public Dispatch {
 public:
  static constexpr Guid kIid{
      0x3d92c7e4, 0x0b58, 0x4f21, {0xa3, 0x7c, 0x5e, 0x90, 0x14, 0xd6, 0x2b, 0x88}};

  explicit ComProxy(IUnknown* unknown) : unknown_(unknown) {
    unknown_->AddRef();
    if (FAILED(unknown_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch_))))
      dispatch_ = nullptr;
    g_live.fetch_add(1);
  }
  ComProxy(const ComProxy&) = delete;
  ComProxy& operator=(const ComProxy&) = delete;

  IUnknown* Unknown() const { return unknown_; }
  IDispatch* DispatchPointer() const { return dispatch_; }

  void* QueryInterface(const Guid& iid) noexcept override {
    if (iid == kIid) return this;
    if (iid == kIidDispatch) return dispatch_ ? static_cast<Dispatch*>(this) : nullptr;
    return Object::QueryInterface(iid);
  }

  DispId GetIdOfName(const Text& name) override {
    if (!dispatch_) Raise(kErrNoSuchMember);
    Bstr bstr(name);
    LPOLESTR names[1] = {bstr.Get()};
    DISPID id = DISPID_UNKNOWN;
    if (SUCCEEDED(dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
      return id;
    // Script objects answer only through IDispatchEx.
    if (!ex_ && FAILED(unknown_->QueryInterface(kIidDispatchEx, reinterpret_cast<void**>(&ex_))))
      ex_ = nullptr;
    if (ex_ && SUCCEEDED(ex_->GetDispID(bstr.Get(), fdexNameCaseInsensitive, &id))) {
      script_ = true;
      return id;
    }
    Raise(kErrNoSuchMember);
  }

  Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override {
    if (!dispatch_) Raise(kErrNoSuchMember);
    if (kind == InvokeKind::kPropertyPut && args.empty()) Raise(kErrArgNotOptional);
    // A put's value is the last argument and travels as the named argument
    // DISPID_PROPERTYPUT, which COM puts first in the reversed array.
    const std::size_t n = args.size();
    const std::size_t positional = kind == InvokeKind::kPropertyPut ? n - 1 : n;
    Variants values(n);
    for (std::size_t i = 0; i < n; ++i) ToVariant(args[i], &values.v[i]);
    std::vector<VARIANT> passed(n);
    for (std::size_t i = 0; i < n; ++i) {
      VARIANT& slot = passed[n - 1 - i];
      if (script_ && i < positional) {
        V_VT(&slot) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&slot) = &values.v[i];
      } else {
        slot = values.v[i];  // borrowed: `values` frees it
      }
    }
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS params{passed.data(), nullptr, static_cast<UINT>(n), 0};
    WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    if (kind == InvokeKind::kPropertyGet) flags = DISPATCH_PROPERTYGET;
    if (kind == InvokeKind::kPropertyPut) {
      flags = DISPATCH_PROPERTYPUT;
      params.rgdispidNamedArgs = &put_id;
      params.cNamedArgs = 1;
    }
    ComVariant result;
    EXCEPINFO excep{};
    UINT arg_error = 0;
    const HRESULT hr = script_ ? ex_->InvokeEx(id, LOCALE_USER_DEFAULT, flags, &params,
                                               result.Get(), &excep, nullptr)
                               : dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags,
                                                   &params, result.Get(), &excep, &arg_error);
    if (hr == DISP_E_EXCEPTION) throw FromExcepInfo(&excep);
    // Whatever a callee left in EXCEPINFO without DISP_E_EXCEPTION is not
    // an error report; it is freed all the same.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    if (FAILED(hr)) throw ErrorFromHresult(hr, unknown_, IID_IDispatch);
    if (script_)
      for (std::size_t i = 0; i < positional; ++i) args[i] = FromVariant(values.v[i]);
    return result.Value();
  }

 protected:
  ~ComProxy() override {
    if (ex_) ex_->Release();
    if (dispatch_) dispatch_->Release();
    unknown_->Release();
    g_live.fetch_sub(1);
  }

 private:
  // VARIANTs that are cleared together.
  struct Variants {
    explicit Variants(std::size_t n) : v(n) {
      for (auto& x : v) VariantInit(&x);
    }
    ~Variants() {
      for (auto& x : v) VariantClear(&x);
    }
    std::vector<VARIANT> v;
  };

  IUnknown* unknown_;
  IDispatch* dispatch_ = nullptr;
  IDispatchEx* ex_ = nullptr;
  bool script_ = false;  // members were found through IDispatchEx
};

// A COM object's reference count, starting with its creator's reference.
class ComRefs {
 public:
  ULONG Add() { return n_.fetch_add(1) + 1; }
  ULONG Drop() { return n_.fetch_sub(1) - 1; }
  // Add unless the last reference is already gone (the object is about to
  // be destroyed by another thread's Release).
  bool TryAdd() {
    ULONG n = n_.load();
    while (n != 0)
      if (n_.compare_exchange_weak(n, n + 1)) return true;
    return false;
  }

 private:
  std::atomic<ULONG> n_{1};
};

// QueryInterface's answer: `p` with a reference for the caller, or null and
// E_NOINTERFACE for an interface the object lacks (`p` null).
HRESULT Answer(IUnknown* p, void** out) {
  *out = p;
  if (!p) return E_NOINTERFACE;
  p->AddRef();
  return S_OK;
}

class ComObject;

// This module's COM objects: by runtime object, so that the same runtime
// object is always the same COM object while COM holds one, and by their
// IUnknown, so that a runtime object that comes back from COM is found
// again instead of being called through COM. (Another module built with
// this runtime has its own tables: its objects are called through COM.)
std::mutex g_objects_mutex;
struct ObjectTables {
  std::unordered_map<Object*, ComObject*> by_object;
  std::unordered_map<IUnknown*, ComObject*> by_unknown;
};
ObjectTables& Objects() {
  static auto* tables = new ObjectTables();
  return *tables;
}

// A runtime object as a COM object. Its IDispatch (first base, so the
// object's IUnknown) is the runtime object's own Dispatch; it holds a
// reference on the runtime object until its last Release.
class ComObject final : public IDispatch, public ISupportErrorInfo {
 public:
  explicit ComObject(Ref<Object> object)
      : object_(std::move(object)), dispatch_(QueryRef<Dispatch>(object_)) {
    g_live.fetch_add(1);
  }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  const Ref<Object>& Runtime() const { return object_; }
  bool HasDispatch() const { return static_cast<bool>(dispatch_); }

  bool TryAddRef() { return refs_.TryAdd(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    IUnknown* answer = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || (dispatch_ && IsEqualIID(iid, IID_IDispatch)))
      answer = static_cast<IDispatch*>(this);
    else if (IsEqualIID(iid, IID_ISupportErrorInfo))
      answer = static_cast<ISupportErrorInfo*>(this);
    return Answer(answer, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.Add(); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = refs_.Drop();
    if (n == 0) {
      {
        std::lock_guard lock(g_objects_mutex);
        auto& tables = Objects();
        auto it = tables.by_object.find(object_.Get());
        if (it != tables.by_object.end() && it->second == this) tables.by_object.erase(it);
        tables.by_unknown.erase(static_cast<IDispatch*>(this));
      }
      delete this;
    }
    return n;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids) return E_POINTER;
    if (!dispatch_) return E_NOTIMPL;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (count == 0) return S_OK;
    if (!names[0]) return DISP_E_UNKNOWNNAME;
    try {
      ids[0] = dispatch_->GetIdOfName(Text(reinterpret_cast<const char16_t*>(names[0])));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return DISP_E_UNKNOWNNAME;
    }
    // Members take their arguments by position only.
    return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* arg_error) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!dispatch_) return E_NOTIMPL;
    if (!params || (params->cArgs && !params->rgvarg)) return E_INVALIDARG;
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    InvokeKind kind = InvokeKind::kMethod;
    if (put) {
      kind = InvokeKind::kPropertyPut;
      if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs ||
          params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
        return DISP_E_PARAMNOTOPTIONAL;
    } else {
      if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
      if (!(flags & DISPATCH_METHOD)) {
        if (!(flags & DISPATCH_PROPERTYGET)) return E_INVALIDARG;
        kind = InvokeKind::kPropertyGet;
      }
    }
    // COM passes the arguments last first, and a put's value (the one named
    // argument) at index 0: reversed, they are in declaration order with the
    // value last, as the runtime takes them.
    const UINT n = params->cArgs;
    std::vector<Variant> args;
    try {
      args.reserve(n);
      for (UINT i = 0; i < n; ++i) {
        try {
          args.push_back(FromVariant(params->rgvarg[n - 1 - i]));
        } catch (const Error& e) {
          if (arg_error) *arg_error = n - 1 - i;
          return e.Number() == kErrOverflow ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
        }
      }
      const std::vector<Variant> before = args;
      Variant value = dispatch_->Invoke(id, kind, args);
      // Through each by-reference argument whose value the member changed.
      for (UINT i = 0; i < n; ++i)
        if (!(args[i] == before[i])) WriteBack(args[i], &params->rgvarg[n - 1 - i]);
      if (result) ToVariant(value, result);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      const Error error = CurrentError();
      const HRESULT hr = SetErrorInfoFrom(error, IID_IDispatch);
      if (!excep) return hr;
      ToExcepInfo(error, excep);
      return DISP_E_EXCEPTION;
    }
  }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    return dispatch_ && IsEqualIID(iid, IID_IDispatch) ? S_OK : S_FALSE;
  }

 private:
  friend IUnknown* com::ToUnknown(const Ref<Object>& object);
  ~ComObject() { g_live.fetch_sub(1); }

  ComRefs refs_;
  const Ref<Object> object_;
  const Ref<Dispatch> dispatch_;
};

class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(std::function<Ref<Object>()> create) : create_(std::move(create)) {}
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    const bool known = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory);
    return Answer(known ? static_cast<IClassFactory*>(this) : nullptr, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.Add(); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = refs_.Drop();
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
      IUnknown* unknown = ToUnknown(create_());
      if (!unknown) return E_UNEXPECTED;
      const HRESULT hr = unknown->QueryInterface(iid, out);
      unknown->Release();
      return hr;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return SetErrorInfoFrom(CurrentError(), IID_IClassFactory);
    }
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      LockModule();
    else
      UnlockModule();
    return S_OK;
  }

 private:
  ~ClassFactory() = default;

  ComRefs refs_;
  const std::function<Ref<Object>()> create_;
};

}  // namespace

IUnknown* ToUnknown(const Ref<Object>& object) {
  if (!object) return nullptr;
  if (auto* proxy = static_cast<ComProxy*>(object->QueryInterface(ComProxy::kIid))) {
    proxy->Unknown()->AddRef();
    return proxy->Unknown();
  }
  std::lock_guard lock(g_objects_mutex);
  auto& tables = Objects();
  ComObject*& slot = tables.by_object[object.Get()];
  if (slot && slot->TryAddRef()) return static_cast<IDispatch*>(slot);
  ComObject* fresh = new ComObject(object);
  try {
    tables.by_unknown[static_cast<IDispatch*>(fresh)] = fresh;
  } catch (...) {
    delete fresh;
    throw;
  }
  slot = fresh;
  return static_cast<IDispatch*>(fresh);
}

IDispatch* ToDispatch(const Ref<Object>& object) {
  if (!object) return nullptr;
  if (auto* proxy = static_cast<ComProxy*>(object->QueryInterface(ComProxy::kIid))) {
    IDispatch* d = proxy->DispatchPointer();
    if (d) d->AddRef();
    return d;
  }
  if (!object->QueryInterface(kIidDispatch)) return nullptr;
  // A ComObject of a Dispatch is its IDispatch.
  return static_cast<IDispatch*>(ToUnknown(object));
}

Ref<Object> FromUnknown(IUnknown* unknown) {
  if (!unknown) return {};
  IUnknown* identity = nullptr;
  if (SUCCEEDED(unknown->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) {
    Ref<Object> runtime;
    {
      // The reference that QueryInterface took keeps a ComObject found here
      // alive.
      std::lock_guard lock(g_objects_mutex);
      auto& tables = Objects();
      auto it = tables.by_unknown.find(identity);
      if (it != tables.by_unknown.end()) runtime = it->second->Runtime();
    }
    identity->Release();
    if (runtime) return runtime;
  }
  return Ref<Object>(MakeRef<ComProxy>(unknown));
}

IClassFactory* MakeClassFactory(std::function<Ref<Object>()> create) {
  return new ClassFactory(std::move(create));
}

std::uint32_t LiveObjectCount() { return g_live.load(); }
std::uint32_t LockCount() { return g_locks.load(); }
void LockModule() { g_locks.fetch_add(1); }
void UnlockModule() { g_locks.fetch_sub(1); }
HRESULT CanUnloadNow() { return g_live.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE; }

}  // namespace automation::com
