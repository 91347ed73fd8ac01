// The consent to a run and the component's registration (run_phases.h).
#include <optional>
#include <string>

#include "automation/error.h"
#include "registration.h"
#include "run_phases.h"

namespace cli::detail {

// Returns the text to refuse the run with, or nullopt for a yes. The terminal is tested first, so
// that a run without one is refused instead of waiting for an answer.
std::optional<std::string> AskConsent(const std::string& consent, const std::string& question) {
  if (!StdinIsTerminal())
    return "Not run: " + consent +
           ". Confirm on a terminal, or pass --yes to run unattended. Nothing was changed.";
  if (!AnswerIsYes(consent + question)) return "Not confirmed; nothing was changed.";
  return std::nullopt;
}

void Confirm(const RunOptions& o, RunResult& r, const TerminalReport& terminal) {
  if (!r.consent.empty() && !o.dry_run) {
    if (o.confirmed) {
      // The batch's question was this run's.
    } else if (o.yes) {
      terminal.ConsentGiven(r);
    } else if (auto refusal = AskConsent(r.consent, ". Continue?")) {
      throw Refusal{*refusal};
    }
  }
  // Comes after the question, so that a declined run registers nothing. A dry run gets here
  // without being asked.
  try {
    if (EnsureComponentRegistered()) r.registered_library = DefaultLibrary().string();
  } catch (const automation::Error& e) {
    throw Refusal{std::string("Cannot register the component: ") + e.what()};
  }
}

}  // namespace cli::detail
