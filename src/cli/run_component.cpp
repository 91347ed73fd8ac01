// The run through the component (run_phases.h).
#include <memory>
#include <vector>

#include "ado/observer.h"
#include "automation/dispatch.h"
#include "automation/error.h"
#include "automation/registry.h"
#include "automation/variant.h"
#include "registration.h"
#include "run_json.h"
#include "run_phases.h"
#include "suite/suite.h"

namespace cli::detail {

namespace {

using automation::Text;
using automation::Variant;

automation::Ref<automation::Dispatch> CreateComponent() {
  automation::Ref<automation::Dispatch> component;
  try {
    component = automation::QueryRef<automation::Dispatch>(
        automation::CreateObject(Text(kComponentProgId)));
  } catch (const automation::Error& e) {
    throw Refusal{std::string("Cannot create the component: ") + e.what()};
  }
  if (!component) throw Refusal{"The component does not offer late-bound calls."};
  return component;
}

// The login that the component is called with: the account and year of
// the run, on the login database's connection string.
automation::Ref<tqhyjz::host::LoginSession> Login(const RunOptions& o, const std::string& cs,
                                                  const Text& password) {
  suite::LoginFields login;
  login.password = password;
  login.account_id = Text(o.account);
  login.login_year = Text(o.year);
  login.connection_string = Text(cs);
  login.language_id = Text(o.language);
  return suite::MakeLoginSession(std::move(login));
}

// The component's message log, or why it could not be read.
std::string MessageLog(automation::Dispatch& component) {
  try {
    std::vector<Variant> args{Variant(Text())};
    component.InvokeByName(Text(u"getTransferMsg"), args);
    return args[0].ToText().ToUtf8();
  } catch (const automation::Error& e) {
    return std::string("(the message log could not be read: ") + e.what() + ")";
  }
}

// What an interrupt that comes after the component's call writes: what
// happened to the data, as far as the observer saw.
InterruptWatch::Leave LeaveAfterRun(const RunOptions& o, const RunResult& r, const Report& out) {
  // A commit that failed outside a dry run may have happened: until it is
  // looked for, its outcome is unknown.
  const bool in_doubt = !r.committed && !o.dry_run && r.observer->FailedCommit();
  return out.Leave(
      ResultJson(r),
      r.committed ? "Interrupted after the commit: the carry-forward was committed; the report "
                    "was cut short."
      : in_doubt  ? "Interrupted after a commit that failed: the outcome of the commit is "
                    "unknown; run the same command again to find out."
                  : "Interrupted: the report was cut short; the carry-forward was not committed "
                    "and nothing was changed.",
      in_doubt                     ? kExitCommitUnknown
      : o.in_batch || !r.committed ? kExitInterrupted
                                   : (r.ran_through ? 0 : 1));
}

}  // namespace

void RunComponent(const RunOptions& o, RunResult& r, Console& console,
                  const TerminalReport& terminal, const std::string& cs, const Text& password,
                  const Report& out, InterruptWatch& interrupts) {
  automation::Ref<automation::Dispatch> component = CreateComponent();
  auto session = Login(o, cs, password);

  terminal.Start(r, o);
  r.observer = std::make_shared<RunObserver>(console, true, o.trace);
  if (!r.observer->TraceOk()) throw Refusal{"Cannot write the trace file " + o.trace + "."};
  r.ran = true;
  interrupts.StopStatements();
  {
    const ado::ObserverScope scope(r.observer);
    try {
      std::vector<Variant> args{Variant(automation::Ref<automation::Object>(session))};
      r.returned_true = component->InvokeByName(Text(u"JZHY"), args).ToBool();
    } catch (const automation::Error& e) {
      r.escaped = e.what();
    }
  }
  r.message_log = MessageLog(*component);
  component.Reset();
  // What happened to the data is what the observer saw, not what the call
  // answered: a commit that succeeded (outside a dry run) changed them.
  r.committed = r.observer->Committed() && !o.dry_run;
  r.ran_through = r.returned_true && !r.escaped;
  // An interrupt while the component ran stopped it (or, once its commit
  // had begun, let the commit finish); one that comes from here on cuts the
  // report short.
  r.interrupted = interrupts.LeaveAtOnce(LeaveAfterRun(o, r, out));
}

}  // namespace cli::detail
