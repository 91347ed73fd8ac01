// UiServices on Windows: resource texts by key and language, and the modal
// message box of the system (MessageBoxW).
//
// A box is shown only where a person can see it and close it. Where nobody
// can, it returns at once with 1 (OK), the text having reached the
// component's message log all the same:
// - the process's window station is not interactive (its WSF_VISIBLE flag
//   is clear: a service, a task run without a logged-on user). A box there
//   would be invisible and block the run for ever;
// - the system cannot make the box's window (MessageBoxW fails at once):
//   there is no display, as under Wine without an X display, whose null
//   display driver refuses every window.
#include <windows.h>

#include <string>

#include "suite_internal.h"

namespace suite {
namespace {

using automation::Text;

constexpr std::int32_t kIdOk = 1;

bool InteractiveWindowStation() {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (station == nullptr ||
      !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed))
    return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

std::wstring Wide(const Text& text) {
  return std::wstring(text.Units().begin(), text.Units().end());
}

class UiServicesImpl final : public internal::CatalogUiServices {
 public:
  // The box is application-modal on the caller's thread (no owner window:
  // the host's windows are not known here); the help file and context are
  // accepted and change nothing, as the box has no Help button.
  std::int32_t ShowMessageBox(const automation::Variant& prompt, std::int32_t buttons,
                              const Text& title, const Text& /*help_file*/,
                              const automation::Variant& /*context*/) override {
    if (!InteractiveWindowStation()) return kIdOk;
    const std::wstring text = Wide(prompt.ToText());
    const std::wstring caption = Wide(title);
    const int pressed = MessageBoxW(nullptr, text.c_str(), caption.c_str(),
                                    static_cast<UINT>(buttons) | MB_TASKMODAL | MB_SETFOREGROUND);
    return pressed > 0 ? pressed : kIdOk;
  }
};

}  // namespace

namespace internal {

automation::Ref<tqhyjz::host::UiServices> NewUiServices() {
  return automation::MakeRef<UiServicesImpl>();
}

}  // namespace internal
}  // namespace suite
