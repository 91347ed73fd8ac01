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

namespace internal {

Ref<automation::Dispatch> NewCarryforward() { return automation::MakeRef<Carryforward>(); }

}  // namespace internal

void RegisterClassesInProcess() {
  // The component opens its recordsets on the connections handed out here,
  // so they must come from the same ADO: the one DataConnection is built on.
  ado::RegisterClassesInProcess();
  RegisterLocal(tqhyjz::host::kProgIdDataConnection, internal::kClsidDataConnection,
                [] { return internal::NewDataConnection(); });
  RegisterLocal(tqhyjz::host::kProgIdUiServices, internal::kClsidUiServices,
                [] { return internal::NewUiServices(); });
  RegisterLocal(tqhyjz::host::kProgIdTextCatalog, internal::kClsidTextCatalog,
                [] { return internal::NewTextCatalog(); });
}

void RegisterCarryforwardClass() {
  RegisterLocal(tqhyjz::host::kProgIdCarryforward, internal::kClsidCarryforward,
                [] { return internal::NewCarryforward(); });
}

int LiveCarryforwardInstances() { return g_live_carryforward.load(); }

}  // namespace suite
