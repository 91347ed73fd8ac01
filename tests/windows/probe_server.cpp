// A test in-process COM server: one runtime object class, TqComTest.Probe,
// exposed through the runtime's COM back end, for the scripts and the client
// that run under Wine.

#include <olectl.h>

#include <atomic>

#include "automation/com.h"
#include "automation/dispatch.h"
#include "probe.h"

namespace {

using automation::DispId;
using automation::InvokeKind;
using automation::Ref;
using automation::Text;
using automation::Variant;

std::atomic<std::int32_t> g_instances{0};

// Members that show each way a value, an error or an object crosses COM.
class Probe final : public automation::Dispatch {
 public:
  Probe() { g_instances.fetch_add(1); }

  DispId GetIdOfName(const Text& name) override { return Members().IdOf(name); }

  Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override {
    if (id == probe::kName) {
      if (kind == InvokeKind::kPropertyPut) {
        if (args.size() != 1) automation::Raise(automation::kErrWrongArgCount);
        name_ = args[0].ToText();
        return Variant();
      }
      return name_;
    }
    if (kind == InvokeKind::kPropertyPut) automation::Raise(automation::kErrNoSuchMember);
    return Members().Call(*this, id, args);
  }

 protected:
  ~Probe() override { g_instances.fetch_sub(1); }

 private:
  using Table = automation::DispatchTable<Probe>;
  static automation::Param OptionalParam() {
    automation::Param p;
    p.optional = true;
    return p;
  }
  static const Table& Members() {
    static const Table table({
        // Echo(value): the value as it arrived; Missing too, so its
        // parameter is optional.
        {u"Echo", probe::kEcho, {OptionalParam()}, automation::ArgKind::kVariant,
         InvokeKind::kMethod, [](Probe&, std::span<Variant> a) { return a[0]; }},
        // Append(text, suffix): text & suffix, written back through text.
        {u"Append", probe::kAppend, 2,
         [](Probe&, std::span<Variant> a) {
           a[0] = Variant(a[0].ToText() + a[1].ToText());
           return Variant::Bool(true);
         }},
        // Increment(number): number + 1, written back through number.
        {u"Increment", probe::kIncrement, 1,
         [](Probe&, std::span<Variant> a) {
           a[0] = Variant(a[0].ToInt32() + 1);
           return Variant();
         }},
        // CallBack(object, name, argument): object.name(argument), by name;
        // what the callee writes into its argument comes back through ours.
        {u"CallBack", probe::kCallBack, 3,
         [](Probe&, std::span<Variant> a) {
           Ref<automation::Dispatch> target =
               automation::QueryRef<automation::Dispatch>(a[0].ToObject());
           if (!target) automation::Raise(automation::kErrObjectNotSet);
           return target->InvokeByName(a[1].ToText(), a.subspan(2, 1));
         }},
        // Fail(number, description): raises that error.
        {u"Fail", probe::kFail, 2,
         [](Probe&, std::span<Variant> a) -> Variant {
           automation::Raise(a[0].ToInt32(), a[1].ToText(), u"TqComTest.Probe");
         }},
        {u"IsMissing", probe::kIsMissing, {OptionalParam()}, automation::ArgKind::kVariant,
         InvokeKind::kMethod,
         [](Probe&, std::span<Variant> a) { return Variant::Bool(a[0].IsMissing()); }},
        // Instances: how many Probe objects are alive in this module.
        {u"Instances", probe::kInstances, 0,
         [](Probe&, std::span<Variant>) { return Variant(g_instances.load()); }},
        {u"Name", probe::kName, 0, [](Probe&, std::span<Variant>) { return Variant(); }},
    });
    return table;
  }

  Text name_;
};

const automation::com::InprocClass& ProbeClass() {
  static const automation::com::InprocClass cls{probe::kClsid, u"TqComTest.Probe",
                                                u"Runtime COM back end test object"};
  return cls;
}

}  // namespace

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, automation::com::ToGuid(probe::kClsid)))
    return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = automation::com::MakeClassFactory(
      [] { return Ref<automation::Object>(automation::MakeRef<Probe>()); });
  const HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return automation::com::CanUnloadNow(); }

HRESULT STDAPICALLTYPE DllRegisterServer() {
  try {
    return automation::com::RegisterInprocClass(
        ProbeClass(),
        automation::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return automation::com::UnregisterInprocClass(ProbeClass());
}

}  // extern "C"
