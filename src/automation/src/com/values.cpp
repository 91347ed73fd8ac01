// Ids, Text and BSTR, Variant and VARIANT.

#include <cstring>
#include <limits>

#include "automation/com.h"

namespace automation::com {
namespace {

static_assert(sizeof(GUID) == sizeof(Guid));
static_assert(sizeof(wchar_t) == sizeof(char16_t), "BSTR holds UTF-16 code units");

// Owns a SAFEARRAY until it is handed over.
struct SafeArrayOwner {
  SAFEARRAY* p;
  ~SafeArrayOwner() {
    if (p) SafeArrayDestroy(p);
  }
  SAFEARRAY* Release() { return std::exchange(p, nullptr); }
};

SAFEARRAY* NewVector(VARTYPE type, std::int32_t lower, std::size_t count) {
  if (count > std::numeric_limits<ULONG>::max()) Raise(kErrOutOfMemory);
  SAFEARRAY* a = SafeArrayCreateVector(type, lower, static_cast<ULONG>(count));
  if (!a) Raise(kErrOutOfMemory);
  return a;
}

// A one-dimensional array's lower bound and element count; 13 for any other.
void VectorShape(SAFEARRAY* a, std::int32_t* lower, std::size_t* count) {
  if (!a || SafeArrayGetDim(a) != 1) Raise(kErrTypeMismatch);
  LONG lo = 0, hi = 0;
  if (FAILED(SafeArrayGetLBound(a, 1, &lo)) || FAILED(SafeArrayGetUBound(a, 1, &hi)))
    Raise(kErrTypeMismatch);
  *lower = lo;
  *count = hi >= lo ? static_cast<std::size_t>(hi - lo) + 1 : 0;
}

// Holds SafeArrayAccessData for one scope.
class ArrayData {
 public:
  explicit ArrayData(SAFEARRAY* a) : a_(a) {
    if (FAILED(SafeArrayAccessData(a_, &data_))) Raise(kErrTypeMismatch);
  }
  ~ArrayData() { SafeArrayUnaccessData(a_); }
  template <class T>
  T* As() const {
    return static_cast<T*>(data_);
  }

 private:
  SAFEARRAY* a_;
  void* data_ = nullptr;
};

Variant FromArray(VARTYPE element, SAFEARRAY* a) {
  std::int32_t lower = 0;
  std::size_t count = 0;
  VectorShape(a, &lower, &count);
  if (element == VT_UI1) {
    Bytes bytes;
    if (count) {
      ArrayData data(a);
      bytes.data.assign(data.As<std::uint8_t>(), data.As<std::uint8_t>() + count);
    }
    return Variant(std::move(bytes));
  }
  if (element == VT_VARIANT) {
    VariantArray array;
    array.lower = lower;
    array.items.reserve(count);
    if (count) {
      ArrayData data(a);
      for (std::size_t i = 0; i < count; ++i)
        array.items.push_back(FromVariant(data.As<VARIANT>()[i]));
    }
    return Variant(std::move(array));
  }
  Raise(kErrTypeMismatch);
}

Variant FromDecimal(const DECIMAL& dec) {
  DECIMAL copy = dec;
  CY cy;
  if (SUCCEEDED(VarCyFromDec(&copy, &cy))) {
    DECIMAL back;
    if (SUCCEEDED(VarDecFromCy(cy, &back)) && VarDecCmp(&copy, &back) == VARCMP_EQ)
      return Variant(Currency{cy.int64});
  }
  double d = 0;
  if (FAILED(VarR8FromDec(&copy, &d))) Raise(kErrOverflow);
  return Variant(d);
}

Variant FromUnsigned(std::uint64_t v) {
  if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return Variant(static_cast<std::int32_t>(v));
  if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return Variant(static_cast<std::int64_t>(v));
  Raise(kErrOverflow);
}

// A by-reference value read through its pointer.
Variant FromReference(const VARIANT& v) {
  const VARTYPE type = V_VT(&v) & ~VT_BYREF;
  if (!v.byref) Raise(kErrTypeMismatch);
  if (type & VT_ARRAY) return FromArray(type & ~VT_ARRAY, *V_ARRAYREF(&v));
  switch (type) {
    case VT_VARIANT:
      return FromVariant(*V_VARIANTREF(&v));
    case VT_BOOL:
      return Variant::Bool(*V_BOOLREF(&v) != VARIANT_FALSE);
    case VT_I1:
      return Variant(static_cast<std::int16_t>(*V_I1REF(&v)));
    case VT_UI1:
      return Variant(static_cast<std::int16_t>(*V_UI1REF(&v)));
    case VT_I2:
      return Variant(static_cast<std::int16_t>(*V_I2REF(&v)));
    case VT_UI2:
      return Variant(static_cast<std::int32_t>(*V_UI2REF(&v)));
    case VT_I4:
      return Variant(static_cast<std::int32_t>(*V_I4REF(&v)));
    case VT_INT:
      return Variant(static_cast<std::int32_t>(*V_INTREF(&v)));
    case VT_UI4:
      return FromUnsigned(*V_UI4REF(&v));
    case VT_UINT:
      return FromUnsigned(*V_UINTREF(&v));
    case VT_I8:
      return Variant(static_cast<std::int64_t>(*V_I8REF(&v)));
    case VT_UI8:
      return FromUnsigned(*V_UI8REF(&v));
    case VT_R4:
      return Variant(static_cast<double>(*V_R4REF(&v)));
    case VT_R8:
      return Variant(*V_R8REF(&v));
    case VT_CY:
      return Variant(Currency{V_CYREF(&v)->int64});
    case VT_DATE:
      return Variant(Date{*V_DATEREF(&v)});
    case VT_BSTR:
      return Variant(FromBstr(*V_BSTRREF(&v)));
    case VT_DECIMAL:
      return FromDecimal(*V_DECIMALREF(&v));
    case VT_DISPATCH:
      return Variant(FromUnknown(*V_DISPATCHREF(&v)));
    case VT_UNKNOWN:
      return Variant(FromUnknown(*V_UNKNOWNREF(&v)));
    case VT_ERROR:
      if (*V_ERRORREF(&v) == DISP_E_PARAMNOTFOUND) return Variant::Missing();
      break;
    default:
      break;
  }
  Raise(kErrTypeMismatch);
}

// Frees what a typed reference points to before a new value goes there.
void FreeReferenced(VARTYPE type, void* p) {
  if (type & VT_ARRAY) {
    SAFEARRAY** a = static_cast<SAFEARRAY**>(p);
    if (*a) SafeArrayDestroy(*a);
    *a = nullptr;
    return;
  }
  switch (type) {
    case VT_BSTR:
      SysFreeString(*static_cast<BSTR*>(p));
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (IUnknown* u = *static_cast<IUnknown**>(p)) u->Release();
      break;
    default:
      break;
  }
}

// The size of the value a typed reference points to, or 0 for a type that
// cannot be written through.
std::size_t ReferencedSize(VARTYPE type) {
  if (type & VT_ARRAY) return sizeof(SAFEARRAY*);
  switch (type) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return sizeof(IUnknown*);
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    default:
      return 0;
  }
}

}  // namespace

GUID ToGuid(const Guid& id) {
  GUID g;
  g.Data1 = id.data1;
  g.Data2 = id.data2;
  g.Data3 = id.data3;
  std::memcpy(g.Data4, id.data4.data(), 8);
  return g;
}

Guid FromGuid(const GUID& id) {
  Guid g;
  g.data1 = id.Data1;
  g.data2 = id.Data2;
  g.data3 = id.Data3;
  std::memcpy(g.data4.data(), id.Data4, 8);
  return g;
}

BSTR ToBstr(const Text& text) {
  const std::u16string& units = text.Units();
  if (units.size() > std::numeric_limits<UINT>::max() / 2) Raise(kErrOutOfMemory);
  BSTR s = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(units.data()),
                             static_cast<UINT>(units.size()));
  if (!s) Raise(kErrOutOfMemory);
  return s;
}

Text FromBstr(BSTR bstr) {
  if (!bstr) return Text();
  return Text(std::u16string(reinterpret_cast<const char16_t*>(bstr), SysStringLen(bstr)));
}

void ToVariant(const Variant& value, VARIANT* out) {
  V_VT(out) = VT_EMPTY;
  const auto& raw = value.Raw();
  if (std::holds_alternative<Variant::NullTag>(raw)) {
    V_VT(out) = VT_NULL;
  } else if (std::holds_alternative<Variant::MissingTag>(raw)) {
    V_VT(out) = VT_ERROR;
    V_ERROR(out) = DISP_E_PARAMNOTFOUND;
  } else if (const auto* b = std::get_if<Variant::BoolTag>(&raw)) {
    V_VT(out) = VT_BOOL;
    V_BOOL(out) = b->value ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (const auto* i2 = std::get_if<std::int16_t>(&raw)) {
    V_VT(out) = VT_I2;
    V_I2(out) = *i2;
  } else if (const auto* i4 = std::get_if<std::int32_t>(&raw)) {
    V_VT(out) = VT_I4;
    V_I4(out) = *i4;
  } else if (const auto* i8 = std::get_if<std::int64_t>(&raw)) {
    V_VT(out) = VT_I8;
    V_I8(out) = *i8;
  } else if (const auto* d = std::get_if<double>(&raw)) {
    V_VT(out) = VT_R8;
    V_R8(out) = *d;
  } else if (const auto* cy = std::get_if<Currency>(&raw)) {
    V_VT(out) = VT_CY;
    V_CY(out).int64 = cy->ten_thousandths;
  } else if (const auto* date = std::get_if<Date>(&raw)) {
    V_VT(out) = VT_DATE;
    V_DATE(out) = date->serial;
  } else if (const auto* text = std::get_if<Text>(&raw)) {
    V_BSTR(out) = ToBstr(*text);
    V_VT(out) = VT_BSTR;
  } else if (const auto* obj = std::get_if<Ref<Object>>(&raw)) {
    if (!*obj) {
      V_VT(out) = VT_DISPATCH;
      V_DISPATCH(out) = nullptr;
    } else if (IDispatch* disp = ToDispatch(*obj)) {
      V_VT(out) = VT_DISPATCH;
      V_DISPATCH(out) = disp;
    } else {
      V_UNKNOWN(out) = ToUnknown(*obj);
      V_VT(out) = VT_UNKNOWN;
    }
  } else if (const auto* bytes = std::get_if<Bytes>(&raw)) {
    SafeArrayOwner a{NewVector(VT_UI1, 0, bytes->data.size())};
    if (!bytes->data.empty()) {
      ArrayData data(a.p);
      std::memcpy(data.As<std::uint8_t>(), bytes->data.data(), bytes->data.size());
    }
    V_ARRAY(out) = a.Release();
    V_VT(out) = VT_ARRAY | VT_UI1;
  } else if (const auto* array = std::get_if<VariantArray>(&raw)) {
    SafeArrayOwner a{NewVector(VT_VARIANT, array->lower, array->items.size())};
    if (!array->items.empty()) {
      ArrayData data(a.p);
      // The elements start VT_EMPTY; each one filled is freed with the array
      // if a later one fails.
      for (std::size_t i = 0; i < array->items.size(); ++i)
        ToVariant(array->items[i], &data.As<VARIANT>()[i]);
    }
    V_ARRAY(out) = a.Release();
    V_VT(out) = VT_ARRAY | VT_VARIANT;
  }
}

Variant FromVariant(const VARIANT& v) {
  const VARTYPE type = V_VT(&v);
  if (type & VT_BYREF) return FromReference(v);
  if (type & VT_ARRAY) return FromArray(type & ~VT_ARRAY, V_ARRAY(&v));
  switch (type) {
    case VT_EMPTY:
      return Variant();
    case VT_NULL:
      return Variant::Null();
    case VT_BOOL:
      return Variant::Bool(V_BOOL(&v) != VARIANT_FALSE);
    case VT_I1:
      return Variant(static_cast<std::int16_t>(V_I1(&v)));
    case VT_UI1:
      return Variant(static_cast<std::int16_t>(V_UI1(&v)));
    case VT_I2:
      return Variant(static_cast<std::int16_t>(V_I2(&v)));
    case VT_UI2:
      return Variant(static_cast<std::int32_t>(V_UI2(&v)));
    case VT_I4:
      return Variant(static_cast<std::int32_t>(V_I4(&v)));
    case VT_INT:
      return Variant(static_cast<std::int32_t>(V_INT(&v)));
    case VT_UI4:
      return FromUnsigned(V_UI4(&v));
    case VT_UINT:
      return FromUnsigned(V_UINT(&v));
    case VT_I8:
      return Variant(static_cast<std::int64_t>(V_I8(&v)));
    case VT_UI8:
      return FromUnsigned(V_UI8(&v));
    case VT_R4:
      return Variant(static_cast<double>(V_R4(&v)));
    case VT_R8:
      return Variant(V_R8(&v));
    case VT_CY:
      return Variant(Currency{V_CY(&v).int64});
    case VT_DATE:
      return Variant(Date{V_DATE(&v)});
    case VT_BSTR:
      return Variant(FromBstr(V_BSTR(&v)));
    case VT_DECIMAL:
      return FromDecimal(V_DECIMAL(&v));
    case VT_DISPATCH:
      return Variant(FromUnknown(V_DISPATCH(&v)));
    case VT_UNKNOWN:
      return Variant(FromUnknown(V_UNKNOWN(&v)));
    case VT_ERROR:
      if (V_ERROR(&v) == DISP_E_PARAMNOTFOUND) return Variant::Missing();
      break;
    default:
      break;
  }
  Raise(kErrTypeMismatch);
}

void WriteBack(const Variant& value, VARIANT* arg) {
  if (!(V_VT(arg) & VT_BYREF)) return;
  const VARTYPE type = V_VT(arg) & ~VT_BYREF;
  if (!arg->byref) Raise(kErrTypeMismatch);
  ComVariant converted(value);
  if (type == VT_VARIANT) {
    VARIANT* target = V_VARIANTREF(arg);
    VariantClear(target);
    *target = *converted.Get();  // moved: the copy in `converted` is forgotten
    V_VT(converted.Get()) = VT_EMPTY;
    return;
  }
  const std::size_t size = ReferencedSize(type);
  if (size == 0) Raise(kErrTypeMismatch);
  ComVariant typed;
  const HRESULT hr = VariantChangeType(typed.Get(), converted.Get(), 0, type);
  if (FAILED(hr)) Raise(NumberOf(hr) == kErrOverflow ? kErrOverflow : kErrTypeMismatch);
  FreeReferenced(type, arg->byref);
  // A DECIMAL fills the whole VARIANT (its first field overlays the type);
  // every other value sits in the VARIANT's value field.
  const void* source = type == VT_DECIMAL ? static_cast<const void*>(&V_DECIMAL(typed.Get()))
                                          : static_cast<const void*>(&typed.Get()->byref);
  std::memcpy(arg->byref, source, size);
  V_VT(typed.Get()) = VT_EMPTY;  // the value now belongs to the reference
}

}  // namespace automation::com
