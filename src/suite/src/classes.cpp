// Class registration of the suite's components in this process, and the
// host's carry-forward class.
#include <atomic>
#include <functional>
#include <span>
#include <utility>

#include "ado/ado.h"
#include "automation/dispatch.h"
#include "automation/error.h"
#include "automation/registry.h"
#include "data_connection.h"
#include "host/DataConnection.h"
#include "host/UiServices.h"
#include "suite/suite.h"
#include "suite_internal.h"

namespace suite {
namespace {

using automation::Guid;
using automation::Ref;

// Class ids of the suite's creatable classes.
constexpr Guid kClsidDataConnection{
    0x07EAB169, 0xB1DA, 0x4D38, {0xA2, 0xF4, 0xC9, 0x04, 0x12, 0x16, 0xFC, 0xAB}};
constexpr Guid kClsidUiServices{
    0x8CB58412, 0xEFEF, 0x48FA, {0x91, 0x04, 0x1A, 0xBF, 0x55, 0x5D, 0x82, 0x8F}};
constexpr Guid kClsidTextCatalog{
    0xC78A81A9, 0xAF73, 0x42FB, {0xB3, 0x3B, 0xBA, 0x4B, 0xD7, 0x32, 0xFA, 0x3C}};
constexpr Guid kClsidCarryforward{
    0x5075762F, 0x1875, 0x4F7F, {0x9A, 0xFA, 0xFA, 0x9E, 0xB8, 0x77, 0x07, 0xD5}};

// A class factory that calls a function for each new instance.
class FunctionFactory final : public automation::ClassFactory {
 public:
  explicit FunctionFactory(std::function<Ref<automation::Object>()> make)
      : make_(std::move(make)) {}
  Ref<automation::Object> CreateInstance() override { return make_(); }

 private:
  std::function<Ref<automation::Object>()> make_;
};

template <class F>
void RegisterLocal(const char16_t* prog_id, const Guid& clsid, F make) {
  automation::RegisterLocalClass(
      prog_id, clsid,
      automation::MakeRef<FunctionFactory>([make]() -> Ref<automation::Object> { return make(); }));
}

std::atomic<int> g_live_carryforward{0};

// The host's carry-forward object: the component only creates and releases
// it, so it answers no member.
class Carryforward final : public automation::Dispatch {
 public:
  Carryforward() { g_live_carryforward.fetch_add(1); }
  ~Carryforward() override { g_live_carryforward.fetch_sub(1); }

  automation::DispId GetIdOfName(const automation::Text&) override {
    automation::Raise(automation::kErrNoSuchMember);
  }
  automation::Variant Invoke(automation::DispId, automation::InvokeKind,
                             std::span<automation::Variant>) override {
    automation::Raise(automation::kErrNoSuchMember);
  }
};

}  // namespace

void RegisterClassesInProcess() {
  // The component opens its recordsets on the connections handed out here,
  // so they must come from the same ADO: the one DataConnection is built on.
  ado::RegisterClassesInProcess();
  RegisterLocal(tqhyjz::host::kProgIdDataConnection, kClsidDataConnection,
                [] { return internal::NewDataConnection(); });
  RegisterLocal(tqhyjz::host::kProgIdUiServices, kClsidUiServices,
                [] { return internal::NewUiServices(); });
  RegisterLocal(tqhyjz::host::kProgIdTextCatalog, kClsidTextCatalog,
                [] { return internal::NewTextCatalog(); });
}

void RegisterCarryforwardClass() {
  RegisterLocal(tqhyjz::host::kProgIdCarryforward, kClsidCarryforward,
                [] { return automation::MakeRef<Carryforward>(); });
}

int LiveCarryforwardInstances() { return g_live_carryforward.load(); }

}  // namespace suite
