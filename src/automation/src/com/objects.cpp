// Runtime objects as COM objects, COM objects as runtime objects, the class
// factory and the module's counts.

#include <dispex.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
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

// What the COM objects of one class share: the class's registration data
// and its type library, loaded on first use.
class ClassInfo {
 public:
  explicit ClassInfo(InprocClass cls) : cls_(std::move(cls)) {}
  ClassInfo(const ClassInfo&) = delete;
  ClassInfo& operator=(const ClassInfo&) = delete;
  ~ClassInfo() {
    if (library_) library_->Release();
  }

  const InprocClass& Class() const { return cls_; }
  bool HasTypeLibrary() const { return !(cls_.libid == Guid{}); }
  bool IsDual(REFIID iid) const {
    for (const auto& d : cls_.dual_interfaces)
      if (IsEqualIID(iid, ToGuid(d.iid))) return true;
    return false;
  }

  // The type information of `id` (an interface or the class) in the class's
  // type library, with a reference for the caller.
  HRESULT TypeInfoOf(const Guid& id, ITypeInfo** out) const {
    *out = nullptr;
    if (!HasTypeLibrary()) return TYPE_E_ELEMENTNOTFOUND;
    std::lock_guard lock(mutex_);
    if (!library_) {
      const HRESULT hr = Load(&library_);
      if (FAILED(hr)) return hr;
    }
    return library_->GetTypeInfoOfGuid(ToGuid(id), out);
  }

 private:
  // The registered library; one that is not registered (a server used
  // before regsvr32, or by a client that loads it itself) from this
  // module's own TYPELIB resource when that is the library asked for.
  HRESULT Load(ITypeLib** out) const {
    const HRESULT registered =
        LoadRegTypeLib(ToGuid(cls_.libid), cls_.major, cls_.minor, LOCALE_NEUTRAL, out);
    if (SUCCEEDED(registered)) return registered;
    ITypeLib* own = nullptr;
    try {
      const Text path = ModulePathOf(reinterpret_cast<const void*>(&CanUnloadNow));
      const std::wstring wide(path.Units().begin(), path.Units().end());
      if (FAILED(LoadTypeLibEx(wide.c_str(), REGKIND_NONE, &own))) return registered;
    } catch (...) {
      return registered;
    }
    TLIBATTR* attr = nullptr;
    bool same = false;
    if (SUCCEEDED(own->GetLibAttr(&attr))) {
      same = IsEqualGUID(attr->guid, ToGuid(cls_.libid)) && attr->wMajorVerNum == cls_.major &&
             attr->wMinorVerNum == cls_.minor;
      own->ReleaseTLibAttr(attr);
    }
    if (!same) {
      own->Release();
      return registered;
    }
    *out = own;
    return S_OK;
  }

  const InprocClass cls_;
  mutable std::mutex mutex_;
  mutable ITypeLib* library_ = nullptr;
};

class ComObject;
IUnknown* WrapObject(const Ref<Object>& object, std::shared_ptr<const ClassInfo> info);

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
class ComObject final : public IDispatch, public ISupportErrorInfo, public IProvideClassInfo {
 public:
  ComObject(Ref<Object> object, std::shared_ptr<const ClassInfo> info)
      : object_(std::move(object)), dispatch_(QueryRef<Dispatch>(object_)), info_(std::move(info)) {
    if (!dispatch_) info_.reset();  // type information describes a Dispatch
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
    else if (info_ && info_->HasTypeLibrary() && IsEqualIID(iid, IID_IProvideClassInfo))
      answer = static_cast<IProvideClassInfo*>(this);
    else if (info_ && info_->IsDual(iid))
      answer = EarlyBoundInterface(iid);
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

  // One type information, the class's default interface, for an object of
  // a class with a type library; none for any other.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = info_ && info_->HasTypeLibrary() ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0 || !info_ || !info_->HasTypeLibrary()) return DISP_E_BADINDEX;
    return info_->TypeInfoOf(info_->Class().default_iid, info);
  }
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    return info_->TypeInfoOf(info_->Class().clsid, info);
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
    if (!dispatch_) return S_FALSE;
    return IsEqualIID(iid, IID_IDispatch) || (info_ && info_->IsDual(iid)) ? S_OK : S_FALSE;
  }

 private:
  friend IUnknown* WrapObject(const Ref<Object>& object, std::shared_ptr<const ClassInfo> info);
  ~ComObject() { g_live.fetch_sub(1); }

  // The function table of the dual interface `iid`, made on first use;
  // null when it cannot be made.
  IUnknown* EarlyBoundInterface(REFIID iid) {
    std::lock_guard lock(early_mutex_);
    for (const auto& [id, table] : early_)
      if (IsEqualIID(iid, id)) return table->Interface();
    for (const auto& d : info_->Class().dual_interfaces) {
      if (!IsEqualIID(iid, ToGuid(d.iid))) continue;
      try {
        std::unique_ptr<EarlyBound> table = d.make(static_cast<IDispatch*>(this), iid);
        IUnknown* answer = table->Interface();
        early_.emplace_back(iid, std::move(table));
        return answer;
      } catch (...) {
        return nullptr;
      }
    }
    return nullptr;
  }

  ComRefs refs_;
  const Ref<Object> object_;
  const Ref<Dispatch> dispatch_;
  std::shared_ptr<const ClassInfo> info_;
  std::mutex early_mutex_;
  std::vector<std::pair<GUID, std::unique_ptr<EarlyBound>>> early_;
};

class ClassFactory final : public IClassFactory {
 public:
  ClassFactory(std::function<Ref<Object>()> create, std::shared_ptr<const ClassInfo> info)
      : create_(std::move(create)), info_(std::move(info)) {}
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
      IUnknown* unknown = WrapObject(create_(), info_);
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
  const std::shared_ptr<const ClassInfo> info_;
};

// The COM object of `object` (see ToUnknown); a new one carries the class
// information `info` (which may be null).
IUnknown* WrapObject(const Ref<Object>& object, std::shared_ptr<const ClassInfo> info) {
  if (!object) return nullptr;
  if (auto* proxy = static_cast<ComProxy*>(object->QueryInterface(ComProxy::kIid))) {
    proxy->Unknown()->AddRef();
    return proxy->Unknown();
  }
  std::lock_guard lock(g_objects_mutex);
  auto& tables = Objects();
  ComObject*& slot = tables.by_object[object.Get()];
  if (slot && slot->TryAddRef()) return static_cast<IDispatch*>(slot);
  ComObject* fresh = new ComObject(object, std::move(info));
  try {
    tables.by_unknown[static_cast<IDispatch*>(fresh)] = fresh;
  } catch (...) {
    delete fresh;
    throw;
  }
  slot = fresh;
  return static_cast<IDispatch*>(fresh);
}

}  // namespace

IUnknown* ToUnknown(const Ref<Object>& object) { return WrapObject(object, nullptr); }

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
  return new ClassFactory(std::move(create), nullptr);
}

IClassFactory* MakeClassFactory(const InprocClass& cls, std::function<Ref<Object>()> create) {
  return new ClassFactory(std::move(create), std::make_shared<const ClassInfo>(cls));
}

HRESULT CallEarlyBound(IDispatch* object, const GUID& iid, DISPID id, std::span<VARIANT> args,
                       VARTYPE result_type, void* result) noexcept {
  try {
    // Last first, as DISPPARAMS holds them; each points to the caller's own
    // parameter, so a by-reference write lands there.
    std::vector<VARIANT> passed(args.rbegin(), args.rend());
    DISPPARAMS params{passed.data(), nullptr, static_cast<UINT>(passed.size()), 0};
    ComVariant value;
    EXCEPINFO excep{};
    UINT arg_error = 0;
    HRESULT hr =
        object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                       result_type == VT_EMPTY ? nullptr : value.Get(), &excep, &arg_error);
    if (hr == DISP_E_EXCEPTION) return SetErrorInfoFrom(FromExcepInfo(&excep), iid);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    if (FAILED(hr) || result_type == VT_EMPTY) return hr;
    VARIANT* v = value.Get();
    if (result_type == VT_VARIANT) {
      *static_cast<VARIANT*>(result) = *v;  // moved: `value` forgets it
      V_VT(v) = VT_EMPTY;
      return S_OK;
    }
    hr = VariantChangeType(v, v, 0, result_type);
    if (FAILED(hr)) return hr;
    switch (result_type) {
      case VT_BOOL:
        *static_cast<VARIANT_BOOL*>(result) = V_BOOL(v);
        break;
      case VT_I4:
        *static_cast<LONG*>(result) = V_I4(v);
        break;
      case VT_BSTR:
        *static_cast<BSTR*>(result) = V_BSTR(v);
        V_VT(v) = VT_EMPTY;
        break;
      case VT_DISPATCH:
        *static_cast<IDispatch**>(result) = V_DISPATCH(v);
        V_VT(v) = VT_EMPTY;
        break;
      default:
        return E_INVALIDARG;
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return SetErrorInfoFrom(CurrentError(), iid);
  }
}

std::uint32_t LiveObjectCount() { return g_live.load(); }
std::uint32_t LockCount() { return g_locks.load(); }
void LockModule() { g_locks.fetch_add(1); }
void UnlockModule() { g_locks.fetch_sub(1); }
HRESULT CanUnloadNow() { return g_live.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE; }

}  // namespace automation::com
