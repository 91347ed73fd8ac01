// Module JZHY: the transaction frame of a run and the session setup.
#include "entry/JZHY.h"

#include <cstdint>

#include "adodb/late_bound.h"
#include "adodb/sql_text.h"
#include "automation/conversion.h"
#include "automation/error.h"
#include "automation/registry.h"
#include "engine/clsHY.h"
#include "entry/ShownDescription.h"
#include "host/LateBound.h"
#include "messages/mdlPublic.h"

namespace tqhyjz {

namespace {

constexpr const char16_t* kStmtClearWorkflow = u"delete from n6workflow.dbo.UpdateAccountInfo";
constexpr const char16_t* kStmtConcatNullOff = u"SET CONCAT_NULL_YIELDS_NULL  OFF";

// The start-date parameter of each subsystem, in the order IsSysStarted
// compares the codes.
struct StartParameter {
  const char16_t* code;
  const char16_t* name;
};
constexpr StartParameter kStartParameters[] = {
    {u"PU", u"dPUStartDate"},  {u"SA", u"dSaleStartDate"}, {u"ST", u"dSTStartDate"},
    {u"IA", u"dIAStartDate"},  {u"GS", u"dGSPStartDate"},  {u"QM", u"dQMFirstDate"},
    {u"OM", u"dOMFirstDate"},  {u"CM", u"dCMFirstDate"},   {u"AP", u"dAPStartDate"},
    {u"EX", u"dEXPeriodDate"}, {u"IM", u"dIMPeriodDate"},  {u"HY", u"dHYPeriodDate"},
};

// How OpenSession ended; RunCarryForward closes the connections after a
// refusal, but leaves them as they are after OpenSession's error path.
enum class SessionExit { kStarted, kNotStarted, kError };

Ref<host::DataConnection> NewDataConnection() {
  return host::AsDataConnection(automation::CreateObject(host::kProgIdDataConnection));
}

Variant NoArgument() { return Variant::Missing(); }

// Shows `message` with `style` and the default title.
void Show(const Text& message, std::int32_t style) {
  Text strTitle;
  ShowMsg(message, style, strTitle);
}

// Raises 5 (Invalid procedure call or argument), naming the login year (as
// read) and the login database, for a login whose previous-year database would be the
// login database itself.
[[noreturn]] void RaiseYearIsNotTheDatabases(const Text& strLoginYear) {
  automation::Raise(automation::kErrInvalidCall,
                    Text(u"The login year ") + strLoginYear + u" is not the year of the database " +
                        g_strTargetDb + u": its previous-year database would be " + g_strTargetDb +
                        u" itself. Log in to the database of the year to carry into.");
}

SessionExit OpenSessionWithExit() {
  // Error path: everything below, including IsSysStarted and GetAccInfo.
  try {
    host::LoginSession& login = Use(g_objLogin);
    const double dblPrevYear = automation::Val(login.LoginYear()) - 1;
    g_strPrevYear = automation::NumberToText(dblPrevYear);

    g_connTarget = NewDataConnection();
    {
      const Text strConn = login.ConnectionString();
      const Text strPassword = login.Password();
      Target().Open(strConn, Variant::Bool(false), Variant::Bool(false),
                    Variant(Text(u";PWD=") + strPassword));
    }

    g_strTargetDb = Use(Target().AdoConnection())
                        .Properties()
                        ->Item(Variant(u"Initial Catalog"))
                        ->Value()
                        .ToText();
    // Removing the year's four characters from a shorter name is an invalid
    // procedure call, as taking a negative number of characters is.
    if (g_strTargetDb.Length() < 4) automation::Raise(automation::kErrInvalidCall);
    g_strSourceDb = g_strTargetDb.Left(g_strTargetDb.Length() - 4) + g_strPrevYear;
    // A login year that is not the login database's own year can make the
    // previous-year name the login database itself: the run would purge the
    // new year and copy from the tables it has just emptied.
    if (g_strSourceDb.EqualsNoCase(g_strTargetDb))
      RaiseYearIsNotTheDatabases(automation::NumberToText(dblPrevYear + 1));

    const Text strSourceConn = login.ConnectionString().Replace(g_strTargetDb, g_strSourceDb);
    g_connSource = NewDataConnection();
    {
      const Text strPassword = login.Password();
      Source().Open(strSourceConn, Variant::Bool(false), Variant::Bool(false),
                    Variant(Text(u";PWD=") + strPassword));
    }

    g_bHYStarted = IsSysStarted(u"HY") ? automation::kTrue : automation::kFalse;
    if (g_bHYStarted == automation::kFalse) {
      Show(GetCatalogText(u"N6.HY.TQHYJZ.00001"), 0);
      return SessionExit::kNotStarted;
    }

    Use(Target().AdoConnection()).SetCommandTimeout(0);
    Use(Source().AdoConnection()).SetCommandTimeout(0);
    Target().Execute(kStmtConcatNullOff, NoArgument());
    Source().Execute(kStmtConcatNullOff, NoArgument());
    return SessionExit::kStarted;
  } catch (...) {
    const automation::Error err = automation::CurrentError();
    // An error while showing this message goes on to the entry's path.
    Show(ShownDescription(err), 0);
    return SessionExit::kError;
  }
}

}  // namespace

bool OpenSession() { return OpenSessionWithExit() == SessionExit::kStarted; }

bool IsSysStarted(const Text& code) {
  bool bStarted = true;
  for (const StartParameter& row : kStartParameters) {
    if (code != Text(row.code)) continue;
    Ref<adodb::Connection> conn = Source().AdoConnection();
    Text strCode = code;
    Text strName = row.name;
    const Text strValue = GetAccInfo(conn, strCode, strName).ToText();
    if (!automation::IsDate(Variant(strValue))) bStarted = false;
    break;
  }
  return bStarted;
}

Variant GetAccInfo(Ref<adodb::Connection>& conn, Text& code, Text& name) {
  Variant varResult = Text();
  Ref<adodb::Recordset> rs = NewRecordset();
  rs->SetCursorLocation(adodb::adUseClient);
  const Text strSql = Text(u"Select * FROM AccInformation where cSysID=") +
                      adodb::QuoteLiteral(code) + u" and cName=" + adodb::QuoteLiteral(name);
  rs->Open(Variant(strSql), Variant(conn), adodb::adOpenForwardOnly, adodb::adLockReadOnly,
           adodb::adCmdText);
  if (!rs->Eof()) {
    const Variant varValue = rs->Fields()->Item(Variant(u"cvalue"))->Value();
    if (varValue.IsNull() || varValue.ToText().Length() == 0) {
      varResult = rs->Fields()->Item(Variant(u"cDefault"))->Value();
    } else {
      varResult = varValue;
    }
  }
  if (varResult.IsNull()) varResult = Text();
  rs->Close();
  rs.Reset();
  return varResult;
}

void CloseSession() {
  Target().Close();
  g_connTarget.Reset();
  Source().Close();
  g_connSource.Reset();
}

bool RunCarryForward([[maybe_unused]] Ref<host::LoginSession>& objLogin) {
  // Not yet covered by this procedure's error path: a class that cannot be
  // created goes to the entry's error path before any connection exists.
  Ref<automation::Object> objCarryforward = automation::CreateObject(host::kProgIdCarryforward);

  switch (OpenSessionWithExit()) {
    case SessionExit::kStarted:
      break;
    case SessionExit::kNotStarted:
      // Refused: nothing is left open for a later run to find.
      CloseSession();
      return false;
    case SessionExit::kError:
      return false;
  }

  Ref<clsHY> objHY;
  try {
    host::DataConnection& conn = Target();
    conn.BeginTrans();
    conn.Execute(kStmtClearWorkflow, NoArgument());

    objHY = automation::MakeRef<clsHY>();
    if (objHY->HYTurnNextYear() != 0) {
      // The transaction stays open while the box is shown.
      Show(GetCatalogText(u"N6.HY.TQHYJZ.00002"), 0);
      Target().RollbackTrans();
      CloseSession();
      return false;
    }
    objHY.Reset();
    Target().Execute(kStmtClearWorkflow, NoArgument());
    Target().CommitTrans(NoArgument());

    Show(GetResString(u"N6.SCM.TQGXLJZ.jzsn.00311"), 64);
    CloseSession();
    return true;
  } catch (...) {
    const automation::Error err = automation::CurrentError();
    // An error raised from here on goes on to the entry's error path.
    Target().RollbackTrans();
    objCarryforward.Reset();
    CloseSession();
    Show(ShownDescription(err), 16);
    return false;
  }
}

}  // namespace tqhyjz
