// UiServices and TextCatalog: the suite's text and message-box components,
// as the component calls them. Both are created by automation name on first
// use and kept for the thread.
#pragma once

#include <cstdint>

#include "automation/object.h"
#include "automation/text.h"
#include "automation/variant.h"
#include "host/ProgIds.h"

namespace tqhyjz::host {

inline constexpr automation::Guid kIidUiServices{
    0x1CA4AA42, 0x512C, 0x4F0D, {0x88, 0x56, 0x61, 0x64, 0x38, 0xD0, 0xD7, 0xC9}};
inline constexpr automation::Guid kIidTextCatalog{
    0x8B85D901, 0x281E, 0x4C59, {0xAF, 0x8B, 0x1B, 0x54, 0x47, 0x86, 0x22, 0x66}};

class UiServices : public automation::Object {
 public:
  static constexpr automation::Guid kIid = kIidUiServices;
  // The text of `key` in `language` ("zh-CN", "en-US").
  virtual automation::Text GetString(const automation::Text& key,
                                     const automation::Text& language) = 0;
  // A modal message box (the member the suite names MessageBox; here named
  // so that it cannot meet the platform headers' macro of that name);
  // returns the identifier of the button that closed it (1, OK). `context`
  // is passed as an omitted argument.
  virtual std::int32_t ShowMessageBox(const automation::Variant& prompt, std::int32_t buttons,
                                  const automation::Text& title,
                                  const automation::Text& help_file,
                                  const automation::Variant& context) = 0;

  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<UiServices*>(this);
    return Object::QueryInterface(iid);
  }
};

class TextCatalog : public automation::Object {
 public:
  static constexpr automation::Guid kIid = kIidTextCatalog;
  // The text of the key at index 0 of `keys` (an array of Variants holding
  // key texts), in the language that the catalogue's host has set.
  virtual automation::Text GetText(const automation::Variant& keys) = 0;

  void* QueryInterface(const automation::Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<TextCatalog*>(this);
    return Object::QueryInterface(iid);
  }
};

}  // namespace tqhyjz::host
