// Module mdlPublic: language, resource texts and message boxes.
#include "messages/mdlPublic.h"

#include "automation/object.h"
#include "automation/registry.h"
#include "host/LateBound.h"
#include "host/UiServices.h"
#include "module/state.h"

namespace tqhyjz {

thread_local automation::Text g_strLanguage;

namespace {

// The thread's instances of the suite's text components; created on first
// use, kept while the library stays loaded on the thread.
thread_local automation::Ref<host::UiServices> t_objUiServices;
thread_local automation::Ref<host::TextCatalog> t_objTextCatalog;

host::UiServices& UiServices() {
  if (!t_objUiServices) {
    t_objUiServices = host::AsUiServices(automation::CreateObject(host::kProgIdUiServices));
  }
  return *t_objUiServices;
}

host::TextCatalog& TextCatalog() {
  if (!t_objTextCatalog) {
    t_objTextCatalog = host::AsTextCatalog(automation::CreateObject(host::kProgIdTextCatalog));
  }
  return *t_objTextCatalog;
}

}  // namespace

automation::Text GetResString(const automation::Text& key) {
  if (g_strLanguage.IsEmpty()) g_strLanguage = u"zh-CN";
  return UiServices().GetString(key, g_strLanguage);
}

automation::Text GetUiString(const automation::Text& key, const automation::Text& language) {
  return UiServices().GetString(key, language);
}

automation::Text GetCatalogText(const automation::Text& key) {
  return TextCatalog().GetText(automation::MakeArray({automation::Variant(key)}));
}

std::int32_t ShowMsg(const automation::Text& message, std::int32_t style, automation::Text& title) {
  if (title.IsEmpty()) title = GetCatalogText(u"N6.HY.TQHYJZ.00003");
  automation::Variant prompt(message);
  const std::int32_t result =
      ShowMsgBox(prompt, style, title, automation::Text(), automation::Variant::Missing());
  g_strMsgLog += message;
  return result;
}

std::int32_t ShowMsgBox(automation::Variant& prompt, std::int32_t buttons,
                        const automation::Text& title, const automation::Text& help_file,
                        const automation::Variant& context) {
  return UiServices().ShowMessageBox(prompt, buttons, title, help_file, context);
}

}  // namespace tqhyjz
