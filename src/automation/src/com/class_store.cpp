// The class registry's store and loader on Windows: the system registry
// read and written through COM, and the system loader. A class found here is
// created by COM itself (CoCreateInstance), so that create by name reaches
// every registered COM class, the project's own and any other.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/com.h"
#include "../class_store.h"

namespace automation::detail {
namespace {

std::wstring WideOf(const std::string& utf8) {
  const Text text = Text::FromUtf8(utf8);
  const std::u16string& units = text.Units();
  return std::wstring(units.begin(), units.end());
}

std::string Utf8Of(const wchar_t* wide) {
  const std::wstring w(wide);
  return Text(std::u16string(w.begin(), w.end())).ToUtf8();
}

// The default value of HKEY_CLASSES_ROOT\<path>, or nullopt when there is
// no such key or value.
std::optional<std::wstring> DefaultValue(const std::wstring& path) {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr,
                   &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(),
                   &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

[[noreturn]] void NotHere(const char* what) {
  Raise(kErrInvalidCall, Text(std::string(what) +
                              " is not kept by the runtime on Windows: the system registry "
                              "holds it, written by each server's DllRegisterServer"));
}

class ComClassStore final : public ClassStore {
 public:
  std::optional<ClassRegistration> FindClass(const Text* prog_id, const Guid* clsid) override {
    ClassRegistration reg;
    if (prog_id != nullptr) {
      com::Bstr name(*prog_id);
      CLSID id;
      if (FAILED(CLSIDFromProgID(name.Get(), &id))) return std::nullopt;
      reg.prog_id = *prog_id;
      reg.clsid = com::FromGuid(id);
    } else if (clsid != nullptr) {
      reg.clsid = *clsid;
      LPOLESTR name = nullptr;
      if (SUCCEEDED(ProgIDFromCLSID(com::ToGuid(*clsid), &name))) {
        reg.prog_id = Text(std::u16string(name, name + wcslen(name)));
        CoTaskMemFree(name);
      }
    } else {
      return std::nullopt;
    }
    // A class that COM has no server for is not registered, whatever keys
    // are left of it.
    const std::wstring key = L"CLSID\\" + WideOf(reg.clsid.ToString());
    if (const auto server = DefaultValue(key + L"\\InprocServer32"))
      reg.library = Utf8Of(server->c_str());
    else if (!DefaultValue(key + L"\\LocalServer32"))
      return std::nullopt;
    return reg;
  }

  Ref<Object> Create(const ClassRegistration& reg) override {
    return com::CreateInstance(reg.clsid, reg.prog_id.IsEmpty() ? Text(reg.clsid.ToString())
                                                                : reg.prog_id);
  }

  void AddClass(const ClassRegistration& reg) override {
    if (reg.prog_id.IsEmpty()) Raise(kErrInvalidCall, "A class registration needs a prog id");
    const HRESULT hr = com::RegisterInprocClass({reg.clsid, reg.prog_id, reg.prog_id},
                                                Text::FromUtf8(reg.library));
    if (FAILED(hr)) throw com::ErrorFromHresult(hr, nullptr, IID_NULL);
  }

  bool RemoveClass(const Guid& clsid) override {
    const std::optional<ClassRegistration> reg = FindClass(nullptr, &clsid);
    if (!reg) return false;
    const HRESULT hr = com::UnregisterInprocClass({clsid, reg->prog_id, Text()});
    if (FAILED(hr)) throw com::ErrorFromHresult(hr, nullptr, IID_NULL);
    return true;
  }

  std::vector<ClassRegistration> Classes() override { NotHere("The list of classes"); }
  void AddTypeLibrary(const TypeLibRegistration&) override { NotHere("A type library"); }
  bool RemoveTypeLibrary(const Guid&) override { NotHere("A type library"); }
  std::vector<TypeLibRegistration> TypeLibraries() override { NotHere("A type library"); }
  // Whether HKEY_CLASSES_ROOT can be written shows only when a server
  // writes it; its export's result code then says so.
  void RequireChangeable() override {}
};

class SystemLibraryLoader final : public LibraryLoader {
 public:
  void* Load(const std::string& path, std::string* error) override {
    HMODULE module = LoadLibraryExW(WideOf(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
      char code[32];
      std::snprintf(code, sizeof code, "system error %lu", GetLastError());
      *error = code;
    }
    return reinterpret_cast<void*>(module);
  }

  void* Symbol(void* handle, const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
  }

  void Unload(void* handle) override { FreeLibrary(static_cast<HMODULE>(handle)); }

  std::string PathOf(const void* address) override {
    return com::ModulePathOf(address).ToUtf8();
  }
};

}  // namespace

std::unique_ptr<ClassStore> NewComClassStore() { return std::make_unique<ComClassStore>(); }
std::unique_ptr<LibraryLoader> NewSystemLoader() { return std::make_unique<SystemLibraryLoader>(); }

}  // namespace automation::detail
