// `run --all-accounts` and `run --accounts A,B`: every account of a server
// carried into a new year in one command, one account after the other,
// each one a single run of its own (RunCommand) with its own transaction.
//
// Before the first run the batch reads every account (found in the
// subsystem registry tqsystem..UA_ACCOUNT_SUB, and on the embedded server
// also among the folder's ACCT<id>_<year> databases), forecasts the purge
// of each and asks once. An account is carried when both its years'
// databases exist (on a SQL Server: when its catalogue lists them; one that
// is listed but cannot be opened is an error of that account, never a
// missing database); it is passed over, with a note, when HY was not started
// in its previous year, or when the registry shows it carried already (its
// new year's HY row there, its previous year's closed) and its
// reconciliation matches, unless `again`. So a batch that was interrupted
// (Ctrl-C, a kill) and is run again with the same command carries only
// the accounts that are left. An interrupt stops the batch after the
// account it came in, wherever in that account's run it came. A batch
// refused before its first account leaves a record of its own in the
// history; the accounts that run leave theirs.
#pragma once

#include <string>
#include <vector>

#include "run_command.h"

namespace cli {

struct BatchOptions {
  // The server (--server or --connection, whose Initial Catalog the batch
  // sets per account), the year and the options every account's run takes;
  // `account` and `database` are not used.
  RunOptions run;
  std::vector<std::string> accounts;  // --accounts; empty: every account
  bool stop_on_error = false;         // stop at the first account that does not end with 0
  bool again = false;                 // carry accounts already carried too
};

// The exit status of the batch: 0 when every account that was carried was
// committed and reconciled (passed-over accounts count as such), otherwise
// the status of its worst outcome, in the order 4 (a commit's outcome
// unknown), 3 (committed, differs), 130 (interrupted: the batch stopped),
// 1 (failed or refused, rolled back). A batch refused before its first run
// ends with 1. BatchCommand adds 130 to its accounts' statuses when an
// interrupt stopped it, also one that came once an account's commit had
// begun (that account's own status is its committed run's).
int BatchExitStatus(const std::vector<int>& statuses);

RunExit BatchCommand(const BatchOptions& options);

}  // namespace cli
