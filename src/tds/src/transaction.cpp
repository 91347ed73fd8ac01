// Transaction-manager requests (see transaction.h).

#include "transaction.h"

#include "automation/error.h"
#include "batch.h"
#include "errors.h"
#include "tokens.h"

namespace tds {

void RunTransactionRequest(Session& session, const TransactionRequest& request, ByteWriter& reply) {
  const std::uint64_t before = session.transaction_descriptor();
  bool rolled_back = false;
  try {
    switch (request.type) {
      case TransactionRequestType::kBegin:
        session.Begin();
        break;
      case TransactionRequestType::kCommit:
        session.Commit();
        if (request.begin_new) session.Begin();
        break;
      case TransactionRequestType::kRollback:
        rolled_back = true;
        // A rollback without a transaction is what a client sends when it
        // turns autocommit back on: nothing to undo, no error.
        if (session.transaction_count() > 0) session.Rollback();
        if (request.begin_new) session.Begin();
        break;
      default:
        automation::Raise(automation::kErrDatabase,
                          automation::Text("unsupported Transact-SQL: transaction manager request " +
                                           std::to_string(request.raw_type)));
    }
  } catch (...) {
    const ServerError e = CurrentServerError();
    WriteTransactionChange(session, before, true, reply);
    WriteMessage(reply, e.number, e.state, e.severity, e.text);
    WriteDone(reply, kTokenDone, kDoneError | (session.transaction_count() > 0 ? kDoneInTransaction : 0), 0, 0,
              session.tds_version());
    return;
  }
  // A commit or rollback that begins the next transaction at once reports
  // both changes, even though the descriptor may come out the same.
  if (before != 0 && request.type != TransactionRequestType::kBegin) {
    const std::uint64_t after = session.transaction_descriptor();
    std::vector<std::uint8_t> old_bytes(8);
    for (int k = 0; k < 8; ++k) old_bytes[k] = static_cast<std::uint8_t>(before >> (8 * k));
    WriteEnvChangeBytes(reply, rolled_back ? kEnvRollbackTransaction : kEnvCommitTransaction, {}, old_bytes);
    if (after != 0) WriteTransactionChange(session, 0, false, reply);
  } else {
    WriteTransactionChange(session, before, rolled_back, reply);
  }
  WriteDone(reply, kTokenDone, session.transaction_count() > 0 ? kDoneInTransaction : 0, 0, 0, session.tds_version());
}

}  // namespace tds
