// The in-process server exports of libtqhyjz.so.
//
// DllRegisterServer records the two creatable classes, pointing at this
// library's own file, and the type library TQHYJZ 2.0 in the automation
// registry; DllGetClassObject hands out their class factories;
// DllCanUnloadNow answers S_FALSE while any object of the library lives.
// No C++ exception crosses these functions: failures become result codes.
#include <new>
#include <string>

#include "automation/error.h"
#include "automation/registry.h"
#include "engine/clsHY.h"
#include "entry/clsJZHY.h"
#include "module/objects.h"

namespace tqhyjz::server {
namespace {

using automation::HResult;

struct ServerClass {
  const char16_t* prog_id;
  const automation::Guid* clsid;
  automation::Ref<automation::ClassFactory> (*new_factory)();
};

const ServerClass kServerClasses[] = {
    {kProgId_clsJZHY, &kClsid_clsJZHY, &NewClsJZHYFactory},
    {kProgId_clsHY, &kClsid_clsHY, &NewClsHYFactory},
};

// The type library TQHYJZ 2.0: the default interfaces of both classes with
// their member ids, from each class's member table. It refers to the login component's library for the type
// of JZHY's objLogin.
inline constexpr automation::Guid kLibid_TQHYJZ{
    0x7FDC8498, 0x6C69, 0x49C7, {0xAB, 0x59, 0x99, 0x30, 0x5A, 0x0D, 0xB3, 0xEE}};

automation::TypeLibRegistration TypeLibrary(const std::string& library) {
  automation::TypeLibRegistration lib;
  lib.name = u"TQHYJZ";
  lib.libid = kLibid_TQHYJZ;
  lib.major = 2;
  lib.minor = 0;
  lib.library = library;
  lib.references = {automation::Text(u"V6Urave")};
  lib.interfaces = {
      automation::DescribeInterface(u"_clsJZHY", kIid_clsJZHY, clsJZHY::Members()),
      automation::DescribeInterface(u"_clsHY", kIid_clsHY, clsHY::Members()),
  };
  return lib;
}

// The result code of the exception being handled, for an export whose own
// failure code is `failure`: out of memory as E_OUTOFMEMORY, an automation
// error as `failure`, anything else as E_UNEXPECTED. Call only inside a
// catch block.
HResult ExportFailure(HResult failure) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return automation::kE_OUTOFMEMORY;
  } catch (const automation::Error& e) {
    return e.Number() == automation::kErrOutOfMemory ? automation::kE_OUTOFMEMORY : failure;
  } catch (...) {
    return automation::kE_UNEXPECTED;
  }
}

// This library's own file, as the dynamic loader knows it.
std::string OwnLibraryPath() {
  return automation::LibraryPathOf(reinterpret_cast<const void*>(&OwnLibraryPath));
}

}  // namespace
}  // namespace tqhyjz::server

using tqhyjz::server::kLibid_TQHYJZ;
using tqhyjz::server::kServerClasses;

extern "C" __attribute__((visibility("default"))) automation::HResult DllGetClassObject(
    const automation::Guid* clsid, const automation::Guid* iid, void** out) noexcept {
  if (out == nullptr) return automation::kE_POINTER;
  *out = nullptr;
  if (clsid == nullptr || iid == nullptr) return automation::kE_POINTER;
  try {
    for (const auto& cls : kServerClasses) {
      if (*cls.clsid != *clsid) continue;
      automation::Ref<automation::ClassFactory> factory = cls.new_factory();
      void* p = factory->QueryInterface(*iid);
      if (p == nullptr) return automation::kE_NOINTERFACE;
      // The caller receives this reference as its own.
      factory.Detach();
      *out = p;
      return automation::kS_OK;
    }
    return automation::kCLASS_E_CLASSNOTAVAILABLE;
  } catch (...) {
    return tqhyjz::server::ExportFailure(automation::kE_FAIL);
  }
}

extern "C" __attribute__((visibility("default"))) automation::HResult DllCanUnloadNow() noexcept {
  return tqhyjz::LiveObjects() == 0 ? automation::kS_OK : automation::kS_FALSE;
}

extern "C" __attribute__((visibility("default"))) automation::HResult DllRegisterServer() noexcept {
  try {
    const std::string library = tqhyjz::server::OwnLibraryPath();
    for (const auto& cls : kServerClasses) {
      automation::RegisterLibraryClass({automation::Text(cls.prog_id), *cls.clsid, library});
    }
    automation::RegisterTypeLibrary(tqhyjz::server::TypeLibrary(library));
    return automation::kS_OK;
  } catch (...) {
    return tqhyjz::server::ExportFailure(automation::kSELFREG_E_CLASS);
  }
}

extern "C" __attribute__((visibility("default"))) automation::HResult
DllUnregisterServer() noexcept {
  try {
    // Removing what is not registered is no failure: the outcome is the
    // same, the library's records are gone.
    for (const auto& cls : kServerClasses) automation::UnregisterLibraryClass(*cls.clsid);
    automation::UnregisterTypeLibrary(kLibid_TQHYJZ);
    return automation::kS_OK;
  } catch (...) {
    return tqhyjz::server::ExportFailure(automation::kSELFREG_E_CLASS);
  }
}
