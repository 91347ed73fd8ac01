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
// Raises automation::Error "Missing end comment mark '*/'." for a text that
// ends inside a block comment (sqlserver/comments.h).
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

// Runs the statement text of a remote procedure call (rpc.cpp) as RunBatch
// runs a batch, with the same checks of the whole text, except that each
// statement ends with DONEINPROC and the end of the reply (return status,
// output values, DONEPROC) is left to the caller. `variables` are the
// call's parameters: bound to the engine (ado::ProviderSession::
// BindParameters) for each statement that reaches it, and assigned by
// `SELECT @v = expr [, @w = expr ...] [FROM ...]` (from the last row) and
// `SET @v = expr`. Returns false when a statement failed.
bool RunProcedureText(Session& session, const automation::Text& text, std::vector<ado::Parameter>& variables,
                      ByteWriter& reply, const std::atomic<bool>& cancelled, const ReplyFlush& flush = {});

// Writes the COLMETADATA and ROWs of `result` (no DONE); stops with the
// interrupted error once `cancelled` is set.
void WriteResultSet(Session& session, const ado::ResultSet& result, ByteWriter& reply,
                    const std::atomic<bool>& cancelled);

// Writes ENVCHANGE begin/commit/rollback for a change of the session's
// transaction from `descriptor_before` (0: none was open).
void WriteTransactionChange(Session& session, std::uint64_t descriptor_before, bool rolled_back,
                            ByteWriter& reply);

}  // namespace tds
