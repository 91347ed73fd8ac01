// Pieces of the suite library shared between its sources; not installed.
#pragma once

#include "automation/object.h"
#include "automation/text.h"
#include "host/UiServices.h"

namespace suite::internal {

// The text of `key` in `language` from the resource catalogue (see
// resources/README.md for the lookup order). Raises automation::Error when
// the catalogue cannot be read or is not valid.
automation::Text CatalogText(const automation::Text& key, const automation::Text& language);

automation::Ref<tqhyjz::host::UiServices> NewUiServices();
automation::Ref<tqhyjz::host::TextCatalog> NewTextCatalog();

}  // namespace suite::internal
