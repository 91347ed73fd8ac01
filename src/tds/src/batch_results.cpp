// Result sets: streamed to the client as the engine steps their rows
// (batch_runner.h).

#include "batch_runner.h"

#include "automation/error.h"
#include "tokens.h"
#include "typeio.h"

namespace tds {
namespace {

using automation::Text;
using automation::Variant;

// About what a value takes in memory, to bound the rows held back.
std::int64_t HeldBytes(const std::vector<Variant>& row) {
  std::int64_t n = 0;
  for (const Variant& v : row) {
    n += 16;
    if (v.IsText()) n += static_cast<std::int64_t>(v.AsText().Units().size() * 2);
    if (v.Type() == automation::VarType::kBytes) {
      n += static_cast<std::int64_t>(v.AsBytes().data.size());
    }
  }
  return n;
}

// The first rows of a result (no more than the session's part of memory
// takes) are held to size its text and binary columns by their values
// (the embedded server keeps values longer than declared); a result that
// ends within them is described exactly. The
// rows after them go out as they are read, and a later value longer than
// its column fails the statement there ("would be truncated") rather than
// losing bytes.
constexpr std::size_t kSizingRows = 1000;

}  // namespace

void WriteResultSet(Session& session, const ado::ResultSet& result, ByteWriter& reply,
                    const std::atomic<bool>& cancelled) {
  EncodedRows encoded;
  const std::vector<WireColumn> columns = DescribeColumns(result, &encoded);
  WriteColMetadata(reply, columns, session.tds_version());
  for (std::size_t r = 0; r < result.rows.size(); ++r) {
    if (cancelled) throw automation::Error(automation::kErrDatabase, Text("interrupted"));
    WriteRow(reply, columns, result.rows[r], encoded[r]);
  }
}

void BatchRunner::StreamQuery(const Text& statement) {
  ado::ResultSet held;
  std::vector<WireColumn> columns;
  bool described = false;
  std::uint64_t count = 0;
  std::int64_t held_bytes = 0;
  auto describe = [&] {
    EncodedRows encoded;
    columns = DescribeColumns(held, &encoded);
    WriteColMetadata(reply_, columns, s_.tds_version());
    for (std::size_t r = 0; r < held.rows.size(); ++r) {
      WriteRow(reply_, columns, held.rows[r], encoded[r]);
      Flush();
    }
    held.rows.clear();
    described = true;
  };
  BoundEngine(s_, variables_)->Stream(
      statement, 0, [&](const std::vector<ado::ColumnInfo>& c) { held.columns = c; },
      [&](const std::vector<Variant>& row) {
        if (cancelled_) throw automation::Error(automation::kErrDatabase, Text("interrupted"));
        ++count;
        if (described) {
          WriteRow(reply_, columns, row);
          Flush();
          return;
        }
        held.rows.push_back(row);
        held_bytes += HeldBytes(row);
        if (held.rows.size() >= kSizingRows || (s_.part_bytes() > 0 && held_bytes >= s_.part_bytes())) {
          describe();
        }
      });
  if (!described) describe();
  Done(s_.nocount ? 0 : kDoneCount, kCmdSelect, count);
}

void BatchRunner::Result(const ado::ResultSet& result) {
  WriteResultSet(s_, result, reply_, cancelled_);
  Done(s_.nocount ? 0 : kDoneCount, kCmdSelect, result.rows.size());
}

}  // namespace tds
