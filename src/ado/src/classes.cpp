// The ADO objects as classes of this process, created by their automation
// names.
#include "ado/ado.h"
#include "automation/registry.h"

namespace ado {
namespace {

constexpr automation::Guid kClsidConnection{
    0x2B7C41D6, 0x93E0, 0x4F5A, {0x8C, 0x17, 0xD4, 0x6E, 0x05, 0xB9, 0x3A, 0x72}};
constexpr automation::Guid kClsidRecordset{
    0x9A4E0C37, 0x58B1, 0x4D6F, {0xA2, 0x9D, 0x71, 0xC3, 0xE8, 0x04, 0x5B, 0x16}};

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
