// What the COM test clients share: their failure count and check, an
// HRESULT in hex, and a loaded server's own DllCanUnloadNow.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace client {

// Failures so far; a client exits with 1 when there was one.
inline int g_failures = 0;

// Prints "FAIL <what>" and counts it when `ok` is false.
inline void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::printf("FAIL %s\n", what.c_str());
  ++g_failures;
}

inline std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

// The answer of DllCanUnloadNow of the loaded DLL `module` (E_FAIL when it
// is not loaded or has no such export).
inline HRESULT CanUnloadNow(const wchar_t* module_name) {
  HMODULE module = GetModuleHandleW(module_name);
  if (!module) return E_FAIL;
  auto fn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  return fn ? fn() : E_FAIL;
}

}  // namespace client
