// The suite's components as one library: data access (DataConnection,
// DataRecordset), the login session, the text catalogue and the message box
// (UiServices, TextCatalog), and the host's carry-forward class.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "automation/export.h"
#include "automation/object.h"
#include "automation/text.h"
#include "host/LoginSession.h"
#include "host/ProgIds.h"

namespace suite TQ_API {

// Registers the suite's classes (TQSuite.DataConnection, TQSuite.UiServices,
// TQSuite.TextCatalog) as classes of this process, so that the component
// creates them by name, and with them the classes of the ADO that
// DataConnection is built on (ADODB.Connection, ADODB.Recordset), on whose
// connections the component opens its recordsets. A program that loads the suite as a registered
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

// Whether text written to standard error may carry colour: standard error
// is a terminal, NO_COLOR is unset or empty, and TERM is not "dumb". Message
// boxes follow it, and so does a host that writes to the same terminal.
bool UseColorOnStderr();

// One message box as it was shown: its title, its text (the prompt as text)
// and its style flags (16 error, 32 question, 48 warning, 64 information).
struct MessageBoxEvent {
  automation::Text title;
  automation::Text text;
  std::int32_t style = 0;
};
// Installs a process-wide hook that sees every box before it is shown, on
// the thread that shows it; an empty function removes the hook. The box is
// still written to the terminal. The hook must not raise.
void SetMessageBoxSink(std::function<void(const MessageBoxEvent&)> sink);

// The language in which TextCatalog answers ("zh-CN" by default).
void SetCatalogLanguage(const automation::Text& language);
automation::Text CatalogLanguage();
// Path of the resource catalogue: $TQ_RESOURCE_CATALOG when set, else the
// catalogue shipped beside the library (../../share/tqhyjz/catalog.json from
// the library's folder, in the build tree and in an installed tree). The file is read on the first
// lookup and again whenever its path, size or modification time changes.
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

// Registers the host's carry-forward class (tqhyjz::host::kProgIdCarryforward) as a class of this
// process (the host program calls this).
void RegisterCarryforwardClass();
// Instances of the carry-forward class alive now, so that a host can tell
// that a run created and released its instance.
int LiveCarryforwardInstances();

}  // namespace suite
