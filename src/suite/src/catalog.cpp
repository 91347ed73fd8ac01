// The resource catalogue and TextCatalog.
//
// The catalogue is one JSON file (format in resources/README.md), loaded on
// the first lookup and kept for the process; a lookup reloads it when its
// path, size or modification time has changed, so a host or a test can
// point $TQ_RESOURCE_CATALOG elsewhere. Without that variable the catalogue
// is the one shipped beside this library (CatalogPath()). A file that cannot be read or is not
// a valid catalogue raises an error naming the file and the fault, and no
// text of it is used.
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "automation/error.h"
#include "automation/registry.h"
#include "suite/suite.h"
#include "suite_internal.h"

namespace suite {
namespace {

using automation::Text;

constexpr const char* kBaseLanguage = "zh-CN";

// One catalogue file as loaded: language tag (lower case) to key to text.
struct Catalog {
  std::filesystem::path path;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type mtime;
  std::map<Text, std::unordered_map<Text, Text>> languages;
};

std::mutex g_mutex;                // guards both below
std::optional<Catalog> g_catalog;  // the last file loaded
Text g_catalog_language = kBaseLanguage;

[[noreturn]] void RaiseCatalogError(std::int32_t number, const std::filesystem::path& path,
                                    const std::string& fault) {
  automation::Raise(number, Text("Resource catalogue " + path.string() + ": " + fault),
                    Text("TQSuite.TextCatalog"));
}

Catalog Load(const std::filesystem::path& path) {
  Catalog catalog;
  catalog.path = path;
  std::error_code ec;
  catalog.size = std::filesystem::file_size(path, ec);
  if (!ec) catalog.mtime = std::filesystem::last_write_time(path, ec);
  if (ec)
    RaiseCatalogError(automation::kErrFileNotFound, path, "cannot be read (" + ec.message() + ")");
  std::ifstream in(path, std::ios::binary);
  if (!in) RaiseCatalogError(automation::kErrFileNotFound, path, "cannot be opened");
  std::stringstream content;
  content << in.rdbuf();

  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(content.str());
  } catch (const nlohmann::json::parse_error& e) {
    RaiseCatalogError(automation::kErrAutomation, path,
                      std::string("is not valid JSON: ") + e.what());
  }
  if (!doc.is_object() || doc.empty())
    RaiseCatalogError(automation::kErrAutomation, path,
                      "must be an object of languages, each an object of key: text");
  for (const auto& [language, texts] : doc.items()) {
    if (!texts.is_object())
      RaiseCatalogError(automation::kErrAutomation, path,
                        "language \"" + language + "\" is not an object of key: text");
    auto& table = catalog.languages[Text(language).ToLowerAscii()];
    for (const auto& [key, text] : texts.items()) {
      if (!text.is_string())
        RaiseCatalogError(automation::kErrAutomation, path,
                          "the text of \"" + key + "\" in \"" + language + "\" is not a string");
      table[Text(key)] = Text(text.get<std::string>());
    }
  }
  return catalog;
}

// The catalogue at CatalogPath(), reloaded when the file changed.
// REQUIRES: g_mutex held.
const Catalog& Current() {
  const std::filesystem::path path = CatalogPath();
  if (g_catalog && g_catalog->path == path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    const auto mtime =
        ec ? std::filesystem::file_time_type() : std::filesystem::last_write_time(path, ec);
    if (!ec && size == g_catalog->size && mtime == g_catalog->mtime) return *g_catalog;
  }
  g_catalog.reset();
  g_catalog = Load(path);
  return *g_catalog;
}

const Text* Find(const Catalog& catalog, const Text& language, const Text& key) {
  auto table = catalog.languages.find(language.ToLowerAscii());
  if (table == catalog.languages.end()) return nullptr;
  auto text = table->second.find(key);
  return text == table->second.end() ? nullptr : &text->second;
}

class TextCatalogImpl final : public tqhyjz::host::TextCatalog {
 public:
  Text GetText(const automation::Variant& keys) override {
    const automation::VariantArray& array = keys.AsArray();  // 13 when not an array
    if (array.items.empty()) automation::Raise(automation::kErrSubscript);
    // Only the key at the lower bound counts; callers pass exactly one.
    return internal::CatalogText(array.items.front().ToText(), CatalogLanguage());
  }
};

}  // namespace

void SetCatalogLanguage(const automation::Text& language) {
  std::lock_guard lock(g_mutex);
  g_catalog_language = language.IsEmpty() ? Text(kBaseLanguage) : language;
}

automation::Text CatalogLanguage() {
  std::lock_guard lock(g_mutex);
  return g_catalog_language;
}

std::filesystem::path CatalogPath() {
  if (const char* env = std::getenv("TQ_RESOURCE_CATALOG"); env != nullptr && *env != '\0')
    return env;
  // The catalogue ships beside the library (build and installed trees have
  // the same layout). The path is returned even when the file is missing, so
  // that the error names the place where it belongs.
  const std::filesystem::path relative = TQ_CATALOG_FROM_LIBRARY;
  if (auto folder = internal::LibraryFolder()) return (*folder / relative).lexically_normal();
  return relative;
}

namespace internal {

automation::Text CatalogText(const automation::Text& key, const automation::Text& language) {
  std::lock_guard lock(g_mutex);
  const Catalog& catalog = Current();
  const Text requested = language.IsEmpty() ? Text(kBaseLanguage) : language;
  if (const Text* text = Find(catalog, requested, key)) return *text;
  if (const Text* text = Find(catalog, kBaseLanguage, key)) return *text;
  return Text("[missing text: ") + key + Text("]");
}

automation::Ref<tqhyjz::host::TextCatalog> NewTextCatalog() {
  return automation::MakeRef<TextCatalogImpl>();
}

}  // namespace internal
}  // namespace suite
