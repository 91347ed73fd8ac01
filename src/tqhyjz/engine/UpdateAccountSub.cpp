// The subsystem registry update: records a year turn of one subsystem in
// tqsystem..UA_ACCOUNT_SUB, on the run's connection and inside its
// transaction.
#include "engine/UpdateAccountSub.h"

#include <cstdint>
#include <limits>

#include "adodb/sql_text.h"
#include "automation/error.h"

namespace tqhyjz {

namespace {

bool IsWholeNumber(const Text& text) {
  if (text.IsEmpty()) return false;
  for (char16_t c : text.Units())
    if (c < u'0' || c > u'9') return false;
  return true;
}

// A year written bare into a statement: only a whole number (blanks around
// it dropped, as the session setup reads " 2026 " as 2026) may stand there;
// anything else raises 13 (Type mismatch) and no statement is sent.
Text BareYear(const Text& year) {
  Text digits = year.Trim();
  if (!IsWholeNumber(digits)) automation::Raise(automation::kErrTypeMismatch);
  return digits;
}

Text PreviousYear(const Text& year) {
  const Text digits = BareYear(year);
  std::int64_t value = 0;
  for (char16_t c : digits.Units()) {
    if (value > (std::numeric_limits<std::int32_t>::max() - (c - u'0')) / 10)
      automation::Raise(automation::kErrOverflow);
    value = value * 10 + (c - u'0');
  }
  return Text(std::to_string(value - 1));
}

}  // namespace

bool UpdateAccountSub(Text code, Ref<host::LoginSession>& objLogin) {
  try {
    Text account = Use(objLogin).AccountId();
    Text year = Use(objLogin).LoginYear();
    Text query = Text("Select * from tqsystem..UA_ACCOUNT_SUB where cSub_ID=") +
                 adodb::QuoteLiteral(code) + Text(" and cAcc_ID=") + adodb::QuoteLiteral(account) +
                 Text(" and iYear=") + BareYear(year);
    Ref<host::DataRecordset> rs =
        Target().OpenRecordset(query, Variant(std::int32_t{4}), Variant::Missing(),
                               Variant::Missing(), Variant::Missing());
    if (!rs) automation::Raise(automation::kErrObjectNotSet);
    if (rs->Eof()) {
      account = Use(objLogin).AccountId();
      year = Use(objLogin).LoginYear();
      Text insert = Text(
                        "INSERT INTO tqsystem..UA_ACCOUNT_SUB "
                        "(cAcc_Id,iYear,cSub_Id,bIsDelete,bClosing,iModiPeri,dSubSysUsed) ") +
                    Text(" VALUES (") + adodb::QuoteLiteral(account) + Text(",") + BareYear(year) +
                    Text(",") + adodb::QuoteLiteral(code) + Text(",0,0,0,Null)");
      Target().Execute(insert, Variant::Missing());
    }
    rs->Close();
    rs.Reset();
    year = Use(objLogin).LoginYear();
    account = Use(objLogin).AccountId();
    Text update = Text("UPDATE tqsystem..UA_ACCOUNT_SUB SET bClosing = 1 Where iYear = ") +
                  PreviousYear(year) + Text(" And cAcc_ID = ") + adodb::QuoteLiteral(account) +
                  Text(" And cSub_Id = ") + adodb::QuoteLiteral(code);
    Target().Execute(update, Variant::Missing());
    return true;
  } catch (...) {
    // Handled here: the caller sees only the False. Nothing is undone.
    (void)automation::CurrentError();
    return false;
  }
}

}  // namespace tqhyjz
