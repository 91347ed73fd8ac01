// The subsystem registry update: records a year turn of one subsystem in
// tqsystem..UA_ACCOUNT_SUB, on the run's connection and inside its
// transaction.
#include <cstdint>
#include <limits>

#include "automation/error.h"
#include "entry/JZHY.h"

namespace tqhyjz {

namespace {

// A text value for a statement, between the quotes the statement writes:
// every ' doubled so that the value stays one literal.
Text Quoted(const Text& value) { return value.Replace(Text("'"), Text("''")); }

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The login year without the blanks around it, as a number reader sees it
// (the session setup reads " 2026 " as 2026, so the registry must too).
Text Trimmed(const Text& text) {
  const std::u16string& units = text.Units();
  std::size_t begin = 0, end = units.size();
  while (begin < end && IsBlank(units[begin])) ++begin;
  while (end > begin && IsBlank(units[end - 1])) --end;
  return text.Mid(begin, end - begin);
}

bool IsWholeNumber(const Text& text) {
  if (text.IsEmpty()) return false;
  for (char16_t c : text.Units())
    if (c < u'0' || c > u'9') return false;
  return true;
}

// A year written bare into a statement: only a whole number (blanks around
// it dropped) may stand there; anything else raises 13 (Type mismatch) and
// no statement is sent.
Text BareYear(const Text& year) {
  Text digits = Trimmed(year);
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

host::DataConnection& Target() {
  if (!g_connTarget) automation::Raise(automation::kErrObjectNotSet);
  return *g_connTarget;
}

host::LoginSession& Login(Ref<host::LoginSession>& objLogin) {
  if (!objLogin) automation::Raise(automation::kErrObjectNotSet);
  return *objLogin;
}

}  // namespace

bool UpdateAccountSub(Text code, Ref<host::LoginSession>& objLogin) {
  try {
    Text account = Login(objLogin).AccountId();
    Text year = Login(objLogin).LoginYear();
    Text query = Text("Select * from tqsystem..UA_ACCOUNT_SUB where cSub_ID='") + Quoted(code) +
                 Text("' and cAcc_ID='") + Quoted(account) + Text("' and iYear=") + BareYear(year);
    Ref<host::DataRecordset> rs =
        Target().OpenRecordset(query, Variant(std::int32_t{4}), Variant::Missing(),
                               Variant::Missing(), Variant::Missing());
    if (!rs) automation::Raise(automation::kErrObjectNotSet);
    if (rs->Eof()) {
      account = Login(objLogin).AccountId();
      year = Login(objLogin).LoginYear();
      Text insert = Text(
                        "INSERT INTO tqsystem..UA_ACCOUNT_SUB "
                        "(cAcc_Id,iYear,cSub_Id,bIsDelete,bClosing,iModiPeri,dSubSysUsed) ") +
                    Text(" VALUES ('") + Quoted(account) + Text("',") + BareYear(year) +
                    Text(",'") + Quoted(code) + Text("',0,0,0,Null)");
      Target().Execute(insert, Variant::Missing());
    }
    rs->Close();
    rs.Reset();
    year = Login(objLogin).LoginYear();
    account = Login(objLogin).AccountId();
    Text update = Text("UPDATE tqsystem..UA_ACCOUNT_SUB SET bClosing = 1 Where iYear = ") +
                  PreviousYear(year) + Text(" And cAcc_ID = '") + Quoted(account) +
                  Text("' And cSub_Id = '") + Quoted(code) + Text("'");
    Target().Execute(update, Variant::Missing());
    return true;
  } catch (...) {
    // Handled here: the caller sees only the False. Nothing is undone.
    (void)automation::CurrentError();
    return false;
  }
}

}  // namespace tqhyjz
