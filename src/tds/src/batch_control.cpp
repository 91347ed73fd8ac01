// The session statements the front end answers itself: USE, BEGIN,
// COMMIT and ROLLBACK, and the SET options (batch_runner.h).

#include "batch_runner.h"

#include "tokens.h"

namespace tds {
namespace {

using automation::Text;

bool IsTransactionWord(const Piece& p) { return IsWord(p, u"tran") || IsWord(p, u"transaction") || IsWord(p, u"work"); }

bool OnOff(const std::vector<Piece>& p, std::size_t at, bool* on) {
  if (p.size() != at + 1) return false;
  if (IsWord(p[at], u"on")) *on = true;
  else if (IsWord(p[at], u"off")) *on = false;
  else return false;
  return true;
}

std::int64_t Number(const std::vector<Piece>& p, std::size_t at) {
  bool negative = false;
  if (at < p.size() && IsPunct(p[at], u"-")) {
    negative = true;
    ++at;
  }
  if (at + 1 != p.size() || p[at].kind != Lex::kNumber || p[at].text.size() > 12) Unsupported("SET with a value that is no whole number");
  std::int64_t v = 0;
  for (char16_t c : p[at].text) {
    if (c < u'0' || c > u'9') Unsupported("SET with a value that is no whole number");
    v = v * 10 + (c - u'0');
  }
  return negative ? -v : v;
}

}  // namespace

void WriteTransactionChange(Session& session, std::uint64_t before, bool rolled_back, ByteWriter& reply) {
  const std::uint64_t after = session.transaction_descriptor();
  if (before == after) return;
  auto bytes = [](std::uint64_t d) {
    std::vector<std::uint8_t> b(8);
    for (int k = 0; k < 8; ++k) b[k] = static_cast<std::uint8_t>(d >> (8 * k));
    return b;
  };
  if (before != 0) {
    WriteEnvChangeBytes(reply, rolled_back ? kEnvRollbackTransaction : kEnvCommitTransaction, {}, bytes(before));
  }
  if (after != 0) WriteEnvChangeBytes(reply, kEnvBeginTransaction, bytes(after), {});
}

void BatchRunner::Use(const std::vector<Piece>& p) {
  if (p.size() != 2 || (p[1].kind != Lex::kWord && p[1].kind != Lex::kName)) Unsupported("USE without one database name");
  const Text before = s_.database();
  s_.Use(p[1].kind == Lex::kName ? Text(p[1].text) : Text(OriginalWord(p[1])));
  WriteEnvChange(reply_, kEnvDatabase, s_.database(), before);
  WriteMessage(reply_, 5701, 2, 0, Text("Changed database context to '" + s_.database().ToUtf8() + "'."));
  Done(0, 0, 0);
}

void BatchRunner::BeginTransaction(const std::vector<Piece>& p) {
  if (p.size() > 3) Unsupported("BEGIN TRANSACTION options");
  const std::uint64_t before = s_.transaction_descriptor();
  s_.Begin();
  WriteTransactionChange(s_, before, false, reply_);
  Done(0, 0, 0);
}

void BatchRunner::EndTransaction(const std::vector<Piece>& p, bool commit) {
  if (p.size() > 3 || (p.size() >= 2 && !IsTransactionWord(p[1]))) {
    Unsupported(std::string(commit ? "COMMIT" : "ROLLBACK") + " of a savepoint or with options");
  }
  const std::uint64_t before = s_.transaction_descriptor();
  try {
    commit ? s_.Commit() : s_.Rollback();
  } catch (...) {
    WriteTransactionChange(s_, before, true, reply_);
    throw;
  }
  WriteTransactionChange(s_, before, !commit, reply_);
  Done(0, 0, 0);
}

void BatchRunner::Set(const std::vector<Piece>& p, const Text& statement) {
  if (p.size() < 3 || p[1].kind != Lex::kWord) Unsupported("SET without an option");
  const std::u16string& option = p[1].text;
  bool on = false;
  if (option == u"nocount" && OnOff(p, 2, &on)) {
    s_.nocount = on;
  } else if (option == u"implicit_transactions" && OnOff(p, 2, &on)) {
    s_.implicit_transactions = on;
  } else if (option == u"concat_null_yields_null") {
    s_.engine().Execute(statement, 0);
  } else if (option == u"lock_timeout") {
    s_.SetLockTimeout(Number(p, 2));
  } else if (option == u"textsize") {
    const std::int64_t v = Number(p, 2);
    s_.text_size = v <= 0 || v > 2147483647 ? 2147483647 : static_cast<std::int32_t>(v);
  } else if (option == u"transaction" && p.size() >= 4 && IsWord(p[2], u"isolation") && IsWord(p[3], u"level")) {
    // Every transaction of the embedded server is serializable, which
    // gives each weaker level at least what it promises.
  } else if (option == u"datefirst" || option == u"deadlock_priority") {
    // Accepted: no statement the embedded server runs depends on them.
  } else if ((option == u"language" || option == u"dateformat") && p.size() == 3) {
    const std::u16string v = p[2].text;
    if (option == u"language" && v != u"us_english" && v != u"english") Unsupported("SET LANGUAGE " + Utf8(v));
    if (option == u"dateformat" && v != u"mdy" && v != u"ymd") Unsupported("SET DATEFORMAT " + Utf8(v));
  } else {
    static const std::u16string kAccepted[] = {
        u"ansi_nulls", u"ansi_warnings", u"ansi_padding", u"ansi_null_dflt_on", u"ansi_null_dflt_off",
        u"ansi_defaults", u"quoted_identifier", u"arithabort", u"arithignore", u"cursor_close_on_commit",
        u"xact_abort", u"numeric_roundabort", u"nocount", u"implicit_transactions"};
    bool accepted = false;
    for (const auto& a : kAccepted) accepted = accepted || (option == a && OnOff(p, 2, &on));
    if (!accepted) Unsupported("SET " + Utf8(option));
  }
  Done(0, 0, 0);
}

}  // namespace tds
