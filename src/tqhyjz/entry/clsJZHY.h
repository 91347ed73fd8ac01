// clsJZHY: the component's public entry object (automation name
// "TQHYJZ.clsJZHY").
//
// The host creates it, calls JZHY with its login session and afterwards
// getTransferMsg to collect the text of every message the component has
// shown on this thread. The object holds no data of its own: everything a
// call reads or writes is the module state of JZHY and mdlPublic, so two
// objects on one thread share one login, one pair of connections and one
// message log.
#pragma once

#include "automation/dispatch.h"
#include "automation/object.h"
#include "automation/registry.h"
#include "automation/text.h"
#include "automation/variant.h"
#include "host/ProgIds.h"
#include "module/objects.h"

namespace tqhyjz {

inline constexpr automation::Guid kIid_clsJZHY{
    0x1744F624, 0x1BC7, 0x4506, {0xA5, 0x09, 0x34, 0xFE, 0x1E, 0x5E, 0xB9, 0xED}};
inline constexpr automation::Guid kClsid_clsJZHY{
    0x775BF05F, 0xD9B0, 0x4A3D, {0xAF, 0x35, 0x1E, 0x09, 0x91, 0x45, 0xDA, 0xDA}};
using host::kProgId_clsJZHY;

// The default dual interface of clsJZHY, in its declared order.
class _clsJZHY : public automation::Dispatch {
 public:
  static constexpr automation::Guid kIid = kIid_clsJZHY;

  // Carries the HY subsystem forward into the login year. `objLogin` holds
  // the host's LoginSession (or no object); it is passed by reference and
  // never replaced. True only when the carry-forward was committed; every
  // refusal and handled failure gives False after its message. Raises only
  // what escapes the entry's error path (a message box that cannot be
  // shown), and 13 when `objLogin` holds something that is not an object.
  virtual automation::VariantBool JZHY(automation::Variant& objLogin) = 0;
  // Replaces `strMsg` with the message log of this thread (not cleared).
  // Always False.
  virtual automation::VariantBool getTransferMsg(automation::Text& strMsg) = 0;

  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<_clsJZHY*>(this);
    return Dispatch::QueryInterface(iid);
  }
};

class clsJZHY final : public _clsJZHY {
 public:
  automation::VariantBool JZHY(automation::Variant& objLogin) override;
  automation::VariantBool getTransferMsg(automation::Text& strMsg) override;

  // The members of _clsJZHY, in declared order: JZHY (0x60030000) and
  // getTransferMsg (0x60030001), each with one required argument passed by
  // reference, so that the value JZHY leaves in it and the log
  // getTransferMsg writes are seen by the caller. getTransferMsg accepts any
  // argument kind and leaves a Text in it. Dispatch and the type library
  // both read this table.
  static const automation::DispatchTable<clsJZHY>& Members();

  // Members by name (without regard to case).
  automation::DispId GetIdOfName(const automation::Text& name) override;
  automation::Variant Invoke(automation::DispId id, automation::InvokeKind kind,
                             std::span<automation::Variant> args) override;

 private:
  ModuleObject module_object_;
};

// The class factory that the library's DllGetClassObject hands out for
// kClsid_clsJZHY.
automation::Ref<automation::ClassFactory> NewClsJZHYFactory();

}  // namespace tqhyjz
