// Module mdlPublic: the session language, resource-text lookups and message
// boxes. Module state exists once per thread.
//
// Texts come from two components of the suite, created by automation name
// on their first use on a thread and kept for that thread: UiServices
// (GetString by key and language, the message box) and TextCatalog (GetText,
// in the catalogue's own language). None of these procedures has an error
// path: an error of either component passes unchanged to the caller.
#pragma once

#include <cstdint>

#include "automation/text.h"
#include "automation/variant.h"

namespace tqhyjz {

// Language tag of GetResString's lookups ("zh-CN"); empty until set.
extern thread_local automation::Text g_strLanguage;

// The text of `key` in g_strLanguage (set to "zh-CN" first when empty).
automation::Text GetResString(const automation::Text& key);
// The text of `key` in `language` from UiServices, whatever g_strLanguage
// holds.
automation::Text GetUiString(const automation::Text& key, const automation::Text& language);
// The text of one key from the suite's TextCatalog (the key alone at index 0
// of an array of Variants).
automation::Text GetCatalogText(const automation::Text& key);
// Shows a modal box (an empty `title` is first replaced, in place, by the
// text of "N6.HY.TQHYJZ.00003"), then appends `message` to g_strMsgLog with
// nothing between. When the title lookup or the box fails, nothing is
// logged. No error path of its own.
std::int32_t ShowMsg(const automation::Text& message, std::int32_t style, automation::Text& title);
// Passes its arguments unchanged to UiServices.MessageBox.
std::int32_t ShowMsgBox(automation::Variant& prompt, std::int32_t buttons,
                        const automation::Text& title, const automation::Text& help_file,
                        const automation::Variant& context);

}  // namespace tqhyjz
