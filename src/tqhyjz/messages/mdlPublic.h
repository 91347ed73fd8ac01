// Module mdlPublic: the session language, resource-text lookups and message
// boxes. Module state exists once per thread.
#pragma once

#include <cstdint>

#include "automation/text.h"
#include "automation/variant.h"

namespace tqhyjz {

// Language tag of GetResString's lookups ("zh-CN"); empty until set.
extern thread_local automation::Text g_strLanguage;

// The text of `key` in g_strLanguage (set to "zh-CN" first when empty).
automation::Text GetResString(const automation::Text& key);
// The text of one key from the suite's TextCatalog.
automation::Text GetCatalogText(const automation::Text& key);
// Shows a modal box (the default title when `title` is empty), then
// appends `message` to g_strMsgLog. No error path of its own.
std::int32_t ShowMsg(const automation::Text& message, std::int32_t style,
                     automation::Text& title);
// Passes its arguments unchanged to UiServices.MessageBox.
std::int32_t ShowMsgBox(automation::Variant& prompt, std::int32_t buttons,
                        const automation::Text& title, const automation::Text& help_file,
                        const automation::Variant& context);

}  // namespace tqhyjz
