// Remote procedure calls: the procedures drivers send parameterized
// statements with (sp_executesql; sp_prepare, sp_execute, sp_prepexec and
// sp_unprepare with handles of the connection's own), by name or by their
// well-known ids, and the catalogue procedures sp_tables and sp_columns.
// A statement text runs as a language batch does (RunProcedureText), its
// parameters bound to the engine, never spliced into the text.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "automation/text.h"
#include "batch.h"
#include "session.h"
#include "tds/messages.h"
#include "tds/wire.h"

namespace tds {

// The statements a connection prepared, by handle (1, 2, ... as SQL
// Server numbers them); they live until sp_unprepare or the connection's
// end.
struct PreparedStatement {
  automation::Text declarations;  // "@p1 int, @p2 nvarchar(10) output"
  automation::Text statement;
};
struct PreparedStatements {
  std::map<std::int32_t, PreparedStatement> by_handle;
  std::int32_t next = 1;
};

// Runs `rpc`, writing its whole reply: the statements' tokens, the return
// status, the output parameters' values and the final DONEPROC. An unknown
// procedure gets error 2812. When `cancelled` is set the reply stops as
// RunBatch's does (the caller ends it).
void RunRpc(Session& session, PreparedStatements& prepared, const RpcRequest& rpc, ByteWriter& reply,
            const std::atomic<bool>& cancelled, const ReplyFlush& flush = {});

}  // namespace tds
