// Language batches: cutting a batch into statements and running them, the
// session statements in the front end and everything else in the embedded
// server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "automation/text.h"
#include "session.h"
#include "tds/wire.h"

namespace tds {

// The statements of a batch, as texts cut from it. Statements end at ';'
// or where the next one begins (Transact-SQL needs no separator: "SET
// TEXTSIZE 4096\nSELECT @@spid spid\nUSE [db]" is three statements).
// Quoted texts, [names], "names", parentheses and comments never split.
std::vector<automation::Text> SplitBatch(const automation::Text& batch);

// Runs a batch, writing every statement's tokens to `reply` and the final
// DONE. Stops between statements, and asks the running one to stop, once
// `cancelled` is set; the caller then ends the reply with the attention
// acknowledgement (the batch's own final DONE is left out).
// While a result's rows come, `flush` (when given) is called to send what
// `reply` holds so far and take it out of `reply`, so that a large result
// is never held whole: the rows go out as they are read. A statement that
// fails keeps the tokens already sent (and then reports its error).
using ReplyFlush = std::function<void(ByteWriter& reply)>;
void RunBatch(Session& session, const automation::Text& batch, ByteWriter& reply,
              const std::atomic<bool>& cancelled, const ReplyFlush& flush = {});

// Writes ENVCHANGE begin/commit/rollback for a change of the session's
// transaction from `descriptor_before` (0: none was open).
void WriteTransactionChange(Session& session, std::uint64_t descriptor_before, bool rolled_back,
                            ByteWriter& reply);

}  // namespace tds
