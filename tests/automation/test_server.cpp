// A tiny in-process server for the registry tests: one class
// "TqTest.Counter" with a dispatch member "Add", the four exports, and a
// count of live objects so that DllCanUnloadNow can answer truthfully.
#include <atomic>

#include "automation/dispatch.h"
#include "automation/registry.h"

namespace {

using automation::Guid;
using automation::HResult;

constexpr Guid kClsidCounter{
    0x2B1F7C11, 0x0D3A, 0x4C55, {0x8E, 0x21, 0x6A, 0x77, 0x10, 0x3C, 0x9D, 0x01}};

std::atomic<int> g_live{0};

class Counter final : public automation::Dispatch {
 public:
  Counter() { ++g_live; }
  ~Counter() override { --g_live; }

  automation::DispId GetIdOfName(const automation::Text& name) override {
    return Table().IdOf(name);
  }
  automation::Variant Invoke(automation::DispId id, automation::InvokeKind,
                             std::span<automation::Variant> args) override {
    return Table().Call(*this, id, args);
  }

 private:
  static const automation::DispatchTable<Counter>& Table() {
    static const automation::DispatchTable<Counter> table({
        {"Add", 1, 1,
         [](Counter& self, std::span<automation::Variant> a) {
           self.total_ += a[0].ToInt32();
           return automation::Variant(self.total_);
         }},
        {"Live", 2, 0,
         [](Counter&, std::span<automation::Variant>) {
           return automation::Variant(static_cast<std::int32_t>(g_live.load()));
         }},
    });
    return table;
  }
  std::int32_t total_ = 0;
};

class CounterFactory final : public automation::ClassFactory {
 public:
  CounterFactory() { ++g_live; }
  ~CounterFactory() override { --g_live; }
  automation::Ref<automation::Object> CreateInstance() override {
    return automation::MakeRef<Counter>();
  }
};

}  // namespace

#define TQ_EXPORT extern "C" __attribute__((visibility("default")))

TQ_EXPORT HResult DllGetClassObject(const Guid* clsid, const Guid* iid, void** out) {
  if (out == nullptr || clsid == nullptr || iid == nullptr) return automation::kE_POINTER;
  *out = nullptr;
  if (*clsid != kClsidCounter) return automation::kCLASS_E_CLASSNOTAVAILABLE;
  auto factory = automation::MakeRef<CounterFactory>();
  void* p = factory->QueryInterface(*iid);
  if (p == nullptr) return automation::kE_NOINTERFACE;
  factory.Detach();  // the caller's reference
  *out = p;
  return automation::kS_OK;
}

TQ_EXPORT HResult DllCanUnloadNow() {
  return g_live == 0 ? automation::kS_OK : automation::kS_FALSE;
}

TQ_EXPORT HResult DllRegisterServer() {
  try {
    automation::RegisterLibraryClass(
        {"TqTest.Counter", kClsidCounter,
         automation::LibraryPathOf(reinterpret_cast<const void*>(&DllRegisterServer))});
    return automation::kS_OK;
  } catch (...) {
    return automation::kSELFREG_E_CLASS;
  }
}

TQ_EXPORT HResult DllUnregisterServer() {
  try {
    automation::UnregisterLibraryClass(kClsidCounter);
    return automation::kS_OK;
  } catch (...) {
    return automation::kSELFREG_E_CLASS;
  }
}
