// The ADO objects as classes of this process, created by their automation
// names.
#include "ado/ado.h"
#include "automation/registry.h"

namespace ado {
namespace {

template <class T>
class Factory final : public automation::ClassFactory {
 public:
  Ref<automation::Object> CreateInstance() override {
    return Ref<automation::Object>(automation::MakeRef<T>());
  }
};

}  // namespace

void RegisterClassesInProcess() {
  automation::RegisterLocalClass(adodb::kProgIdConnection, kClsidConnection,
                                 automation::MakeRef<Factory<Connection>>());
  automation::RegisterLocalClass(adodb::kProgIdRecordset, kClsidRecordset,
                                 automation::MakeRef<Factory<Recordset>>());
}

}  // namespace ado
