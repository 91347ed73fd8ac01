// The suite's components as one library: data access (DataConnection,
// DataRecordset), the login session, the text catalogue and the message box
// (UiServices, TextCatalog), and the host's carry-forward class.
#pragma once

#include <filesystem>
#include <string>

#include "automation/object.h"
#include "automation/text.h"
#include "host/LoginSession.h"

namespace suite {

// Registers the suite's classes (TQSuite.DataConnection, TQSuite.UiServices,
// TQSuite.TextCatalog) as classes of this process, so that the component
// creates them by name. A program that loads the suite as a registered
// library does not need it.
void RegisterClassesInProcess();

// Data access settings of the process.
// Dry run: CommitTrans rolls back instead, so a whole run can be shown and
// undone.
void SetDryRun(bool dry_run);
bool DryRun();

// Message boxes: when unattended, a box is printed and returns at once; when
// attended and standard input is a terminal, it waits for Enter.
void SetUnattended(bool unattended);
bool Unattended();

// The language in which TextCatalog answers ("zh-CN" by default).
void SetCatalogLanguage(const automation::Text& language);
// Path of the resource catalogue: $TQ_RESOURCE_CATALOG when set, else the
// catalogue installed beside the library.
std::filesystem::path CatalogPath();

// A login session that the host fills.
struct LoginFields {
  automation::Text password;
  automation::Text account_id;
  automation::Text login_year;
  automation::Text connection_string;
  automation::Text language_id;
};
automation::Ref<tqhyjz::host::LoginSession> MakeLoginSession(LoginFields fields);

}  // namespace suite
