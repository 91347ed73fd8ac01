// Transaction-manager requests: begin, commit and rollback as a client with
// autocommit off sends them.
#pragma once

#include "session.h"
#include "tds/messages.h"
#include "tds/wire.h"

namespace tds {

// Acts on `request`, writing ENVCHANGE, errors and the final DONE to
// `reply`.
void RunTransactionRequest(Session& session, const TransactionRequest& request, ByteWriter& reply);

}  // namespace tds
