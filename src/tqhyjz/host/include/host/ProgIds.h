// The automation names that the component, the suite and the host program
// share: each side creates the others' classes by these names, so each name
// is written here once.
#pragma once

namespace tqhyjz::host {

// The component's two creatable classes.
inline constexpr const char16_t* kProgId_clsJZHY = u"TQHYJZ.clsJZHY";
inline constexpr const char16_t* kProgId_clsHY = u"TQHYJZ.clsHY";

// The suite's classes, which the component creates by name.
inline constexpr const char16_t* kProgIdDataConnection = u"TQSuite.DataConnection";
inline constexpr const char16_t* kProgIdUiServices = u"TQSuite.UiServices";
inline constexpr const char16_t* kProgIdTextCatalog = u"TQSuite.TextCatalog";

// The host's carry-forward class, which each run creates and releases; it
// has no members.
inline constexpr const char16_t* kProgIdCarryforward = u"R6IVOrOzirEvir.clsCarryforward";

}  // namespace tqhyjz::host
