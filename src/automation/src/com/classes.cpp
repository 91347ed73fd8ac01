// Create by name, and the registry keys of an in-process server.

#include <cstdio>
#include <string>

#include "automation/com.h"

namespace automation::com {
namespace {

std::wstring Wide(const Text& text) {
  return std::wstring(text.Units().begin(), text.Units().end());
}

Text HexOf(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
  return Text(hex);
}

// Sets the value `name` (the default value for an empty name) of the key
// `path` under HKEY_CLASSES_ROOT, creating the key.
HRESULT SetValue(const std::wstring& path, const wchar_t* name, const Text& value) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  const std::wstring data = Wide(value);
  rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                      static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return HRESULT_FROM_WIN32(rc);
}

HRESULT DeleteTree(const std::wstring& path) {
  const LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

}  // namespace

Ref<Object> CreateObject(const Text& prog_id) {
  Bstr name(prog_id);
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(name.Get(), &clsid)))
    Raise(kErrCannotCreate, Describe(kErrCannotCreate) + u": " + prog_id);
  return CreateInstance(FromGuid(clsid), prog_id);
}

Ref<Object> CreateInstance(const Guid& clsid, const Text& name) {
  const Text cannot = Describe(kErrCannotCreate) + u": " + name;
  IUnknown* unknown = nullptr;
  const HRESULT hr = CoCreateInstance(ToGuid(clsid), nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                      IID_IUnknown, reinterpret_cast<void**>(&unknown));
  if (FAILED(hr)) Raise(kErrCannotCreate, cannot + u" (" + HexOf(hr) + u")");
  Ref<Object> object = FromUnknown(unknown);
  unknown->Release();
  return object;
}

Text ModulePathOf(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module))
    Raise(kErrFileNotFound);
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) Raise(kErrFileNotFound);
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return Text(std::u16string(path.begin(), path.end()));
}

HRESULT RegisterInprocClass(const InprocClass& cls, const Text& module_path) {
  if (cls.prog_id.IsEmpty()) return E_INVALIDARG;
  const std::wstring clsid = Wide(Text(cls.clsid.ToString()));
  const std::wstring class_key = L"CLSID\\" + clsid;
  const std::wstring prog_key = Wide(cls.prog_id);
  HRESULT hr = SetValue(class_key, nullptr, cls.description);
  if (SUCCEEDED(hr)) hr = SetValue(class_key + L"\\InprocServer32", nullptr, module_path);
  if (SUCCEEDED(hr))
    hr = SetValue(class_key + L"\\InprocServer32", L"ThreadingModel", cls.threading_model);
  if (SUCCEEDED(hr)) hr = SetValue(class_key + L"\\ProgID", nullptr, cls.prog_id);
  if (SUCCEEDED(hr)) hr = SetValue(prog_key, nullptr, cls.description);
  if (SUCCEEDED(hr)) hr = SetValue(prog_key + L"\\CLSID", nullptr, Text(cls.clsid.ToString()));
  if (SUCCEEDED(hr) && !(cls.libid == Guid{})) {
    hr = SetValue(class_key + L"\\TypeLib", nullptr, Text(cls.libid.ToString()));
    const std::string version = std::to_string(cls.major) + "." + std::to_string(cls.minor);
    if (SUCCEEDED(hr)) hr = SetValue(class_key + L"\\Version", nullptr, Text(version));
  }
  return hr;
}

HRESULT UnregisterInprocClass(const InprocClass& cls) {
  const HRESULT hr = DeleteTree(L"CLSID\\" + Wide(Text(cls.clsid.ToString())));
  // An empty program id names HKEY_CLASSES_ROOT itself: nothing of it goes.
  const HRESULT prog = cls.prog_id.IsEmpty() ? S_OK : DeleteTree(Wide(cls.prog_id));
  return FAILED(hr) ? hr : prog;
}

HRESULT RegisterEmbeddedTypeLibrary(const Text& module_path) {
  ITypeLib* library = nullptr;
  const std::wstring path = Wide(module_path);
  const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_REGISTER, &library);
  if (library) library->Release();
  return hr;
}

HRESULT UnregisterTypeLibrary(const Guid& libid, unsigned short major, unsigned short minor) {
  const HRESULT hr = UnRegisterTypeLib(ToGuid(libid), major, minor, LOCALE_NEUTRAL, SYS_WIN64);
  return hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED ? S_OK : hr;
}

}  // namespace automation::com
