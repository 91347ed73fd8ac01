// The composition of a run (run_phases.h): the providers, the suite's
// classes and settings, and the check that the message catalogue can be
// read.
#include "automation/error.h"
#include "automation/registry.h"
#include "automation/variant.h"
#include "host/UiServices.h"
#include "odbc/odbc_provider.h"
#include "run_phases.h"
#include "sqlserver/server.h"
#include "suite/suite.h"

namespace cli::detail {

namespace {

using automation::Text;
using automation::Variant;

// Reads one text of the message catalogue through the suite, as the
// component will; raises the suite's error (naming the file and the fault)
// when the catalogue cannot be read or is not valid.
void CheckCatalog() {
  auto catalog = automation::QueryRef<tqhyjz::host::TextCatalog>(
      automation::CreateObject(Text(tqhyjz::host::kProgIdTextCatalog)));
  if (!catalog) automation::Raise(automation::kErrAutomation, "the text catalogue is not usable");
  automation::VariantArray keys;
  keys.items.push_back(Variant(Text(u"N6.HY.TQHYJZ.00001")));
  catalog->GetText(Variant(std::move(keys)));
}

}  // namespace

void Compose(const RunOptions& o) {
  sqlserver::RegisterProvider();
  odbc::RegisterProvider();
  suite::RegisterClassesInProcess();
  suite::RegisterCarryforwardClass();
  suite::SetUnattended(o.yes);
  suite::SetDryRun(o.dry_run);
  suite::SetCatalogLanguage(Text(o.language));
  // The component reads its messages (and the texts of its log) from the
  // catalogue, also after its commit: a catalogue that cannot be read
  // would turn a committed run into one that reports nothing sensible.
  try {
    CheckCatalog();
  } catch (const automation::Error& e) {
    throw Refusal{std::string("The message catalogue cannot be read: ") + e.what() +
                  ". Nothing was changed."};
  }
}

}  // namespace cli::detail
