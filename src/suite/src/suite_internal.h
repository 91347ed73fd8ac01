// Pieces of the suite library shared between its sources; not installed.
#pragma once

#include <filesystem>
#include <optional>

#include "automation/dispatch.h"
#include "automation/object.h"
#include "automation/text.h"
#include "host/DataConnection.h"
#include "host/UiServices.h"

namespace suite::internal {

// Class ids of the suite's creatable classes.
inline constexpr automation::Guid kClsidDataConnection{
    0x07EAB169, 0xB1DA, 0x4D38, {0xA2, 0xF4, 0xC9, 0x04, 0x12, 0x16, 0xFC, 0xAB}};
inline constexpr automation::Guid kClsidUiServices{
    0x8CB58412, 0xEFEF, 0x48FA, {0x91, 0x04, 0x1A, 0xBF, 0x55, 0x5D, 0x82, 0x8F}};
inline constexpr automation::Guid kClsidTextCatalog{
    0xC78A81A9, 0xAF73, 0x42FB, {0xB3, 0x3B, 0xBA, 0x4B, 0xD7, 0x32, 0xFA, 0x3C}};
inline constexpr automation::Guid kClsidCarryforward{
    0x5075762F, 0x1875, 0x4F7F, {0x9A, 0xFA, 0xFA, 0x9E, 0xB8, 0x77, 0x07, 0xD5}};

// The folder of the suite's own library file (libtqsuite.so, tqsuite.dll);
// none when the platform cannot tell.
std::optional<std::filesystem::path> LibraryFolder();

// A new instance of the host's carry-forward class.
automation::Ref<automation::Dispatch> NewCarryforward();

// The suite's objects as automation objects that answer their members by the
// names of the suite's interfaces (DataConnection: Open, Close, BeginTrans,
// CommitTrans, RollbackTrans, Execute, OpenRecordset, AdoConnection;
// DataRecordset: EOF, Close; UiServices: GetString, MessageBox; TextCatalog:
// GetText), every argument by value, so that a late-bound client (a COM
// client of tqsuite.dll, the component's late-bound adapters) reaches them
// by name. The objects handed out by these members (a recordset, the ADO
// connection) answer by name as well.
automation::Ref<automation::Dispatch> DispatchOf(automation::Ref<tqhyjz::host::DataConnection> conn);
automation::Ref<automation::Dispatch> DispatchOf(automation::Ref<tqhyjz::host::UiServices> ui);
automation::Ref<automation::Dispatch> DispatchOf(automation::Ref<tqhyjz::host::TextCatalog> catalog);

// The text of `key` in `language` from the resource catalogue (see
// resources/README.md for the lookup order). Raises automation::Error when
// the catalogue cannot be read or is not valid.
automation::Text CatalogText(const automation::Text& key, const automation::Text& language);

// UiServices's text lookup, which each platform's message box shares.
class CatalogUiServices : public tqhyjz::host::UiServices {
 public:
  automation::Text GetString(const automation::Text& key,
                             const automation::Text& language) override {
    return CatalogText(key, language);
  }
};

automation::Ref<tqhyjz::host::UiServices> NewUiServices();
automation::Ref<tqhyjz::host::TextCatalog> NewTextCatalog();

}  // namespace suite::internal
