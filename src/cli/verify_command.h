// The `verify` command: compares, now and reading only, what the new year
// of a carried account holds in the carried tables with what the previous
// year holds, row by row.
#pragma once

#include "run_command.h"

namespace cli {

// 0 when every carried table of the new year holds exactly the previous
// year's carried rows, kReconciliationDiffers when one does not (the
// differences said per table), 1 when the comparison cannot be made.
// Uses the server, account, year, database, language-free and json fields
// of `options`.
int VerifyCommand(const RunOptions& options);

}  // namespace cli
