// A raised Error and HRESULT, EXCEPINFO and the thread's error object.

#include <cstdio>
#include <new>

#include "automation/com.h"

namespace automation::com {
namespace {

// The number of the automation errors that standard dispatch failures mean.
struct HresultNumber {
  HRESULT hr;
  std::int32_t number;
};
constexpr HresultNumber kDispatchFailures[] = {
    {DISP_E_MEMBERNOTFOUND, kErrNoSuchMember},
    {DISP_E_UNKNOWNNAME, kErrNoSuchMember},
    {DISP_E_BADPARAMCOUNT, kErrWrongArgCount},
    {DISP_E_TYPEMISMATCH, kErrTypeMismatch},
    {DISP_E_PARAMNOTOPTIONAL, kErrArgNotOptional},
    {DISP_E_OVERFLOW, kErrOverflow},
    {DISP_E_BADINDEX, kErrSubscript},
    {E_OUTOFMEMORY, kErrOutOfMemory},
    {E_INVALIDARG, kErrInvalidCall},
};

// The description for a number, or "Automation error (0x........)" for an
// HRESULT that has no standard text.
Text DescriptionOf(std::int32_t number) {
  if (number >= 0) return Describe(number);
  char hex[24];
  std::snprintf(hex, sizeof hex, " (0x%08lX)", static_cast<unsigned long>(number));
  return Describe(kErrAutomation) + Text(hex);
}

// A BSTR of the text, or null when it cannot be allocated: error reporting
// runs on failure paths and must not raise itself.
BSTR BstrOrNull(const Text& text) noexcept {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.Units().data()),
                           static_cast<UINT>(text.Length()));
}

}  // namespace

HRESULT HresultOf(std::int32_t number) {
  if (number > 0 && number <= 0xFFFF) return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, number);
  if (number < 0) return static_cast<HRESULT>(number);
  return E_FAIL;
}

HRESULT ExportFailure(HRESULT failure) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const Error& e) {
    return e.Number() == kErrOutOfMemory ? E_OUTOFMEMORY : failure;
  } catch (...) {
    return failure;
  }
}

std::int32_t NumberOf(HRESULT hr) {
  if (HRESULT_SEVERITY(hr) == SEVERITY_ERROR && HRESULT_FACILITY(hr) == FACILITY_CONTROL)
    return HRESULT_CODE(hr);
  for (const auto& f : kDispatchFailures)
    if (f.hr == hr) return f.number;
  return static_cast<std::int32_t>(hr);
}

void ToExcepInfo(const Error& error, EXCEPINFO* info) noexcept {
  *info = EXCEPINFO{};
  info->scode = HresultOf(error.Number());
  // A string that cannot be allocated stays null: the number still arrives.
  info->bstrSource = BstrOrNull(error.Source());
  info->bstrDescription = BstrOrNull(error.Description());
}

Error FromExcepInfo(EXCEPINFO* info) {
  if (info->pfnDeferredFillIn) {
    info->pfnDeferredFillIn(info);
    info->pfnDeferredFillIn = nullptr;
  }
  const std::int32_t number = info->scode ? NumberOf(info->scode) : info->wCode;
  Text description = FromBstr(info->bstrDescription);
  Text source = FromBstr(info->bstrSource);
  SysFreeString(info->bstrDescription);
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrHelpFile);
  info->bstrDescription = info->bstrSource = info->bstrHelpFile = nullptr;
  if (description.IsEmpty()) description = DescriptionOf(number);
  return Error(number, std::move(description), std::move(source));
}

HRESULT SetErrorInfoFrom(const Error& error, const GUID& iid) noexcept {
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    BSTR source = BstrOrNull(error.Source());
    BSTR description = BstrOrNull(error.Description());
    create->SetGUID(iid);
    create->SetSource(source);
    create->SetDescription(description);
    SysFreeString(source);
    SysFreeString(description);
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  return HresultOf(error.Number());
}

Error ErrorFromHresult(HRESULT hr, IUnknown* object, const GUID& iid) {
  const std::int32_t number = NumberOf(hr);
  ISupportErrorInfo* support = nullptr;
  bool reported = false;
  if (object && SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo,
                                                 reinterpret_cast<void**>(&support)))) {
    reported = support->InterfaceSupportsErrorInfo(iid) == S_OK;
    support->Release();
  }
  IErrorInfo* info = nullptr;
  // GetErrorInfo also clears the thread's error object, so that a stale one
  // never describes a later failure.
  const bool have = GetErrorInfo(0, &info) == S_OK && info;
  if (have && reported) {
    Bstr description, source;
    info->GetDescription(description.Out());
    info->GetSource(source.Out());
    info->Release();
    Text text = description.ToText();
    if (text.IsEmpty()) text = DescriptionOf(number);
    return Error(number, std::move(text), source.ToText());
  }
  if (have) info->Release();
  return Error(number, DescriptionOf(number));
}

}  // namespace automation::com
