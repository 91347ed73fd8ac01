' A carry-forward with this script as the suite's host: a login session of
' tqsuite.dll filled here (its password from the suite's setting, never in
' this text), the component created by name, JZHY and getTransferMsg called
' late-bound. Arguments: the port of tqsqlserver on the loopback and the case
' (carryforward-case.sh says what each prepares and checks in the data).
Option Explicit

Dim failures
failures = 0

' The same Check as probe.vbs: ExecuteGlobal is only a stub in Wine's script
' engine, so one script cannot load it from another.
Sub Check(what, got, want)
  If VarType(got) <> VarType(want) Then
    WScript.Echo "FAIL " & what & ": VarType " & VarType(got) & ", want " & VarType(want)
    failures = failures + 1
  ElseIf got <> want Then
    WScript.Echo "FAIL " & what & ": got [" & got & "], want [" & want & "]"
    failures = failures + 1
  End If
End Sub

Sub CheckHas(what, text, part)
  If InStr(1, text, part, vbBinaryCompare) = 0 Then
    WScript.Echo "FAIL " & what & ": [" & text & "] does not hold [" & part & "]"
    failures = failures + 1
  End If
End Sub

Const kDone = "Carry-forward complete: the previous year's documents are now in the new year."
Const kNotStarted = "Outsourcing (HY) was not started in the previous year, so there is nothing"
Const kFailed = "The carry-forward of the outsourcing (HY) documents failed. All its changes were rolled back and the new year is unchanged. Check the previous-year and new-year databases, then run the carry-forward again."
Const kNoLogin = "No login session was given, so the carry-forward cannot start."

Dim port, which, login, jz, ok, msg
port = WScript.Arguments.Item(0)
which = WScript.Arguments.Item(1)

Set login = CreateObject("TQSuite.LoginSession")
login.AccountId = "001"
login.LoginYear = "2026"
login.LanguageId = "en-US"
login.ConnectionString = "Provider=SQLOLEDB;Data Source=127.0.0.1," & port & _
    ";Initial Catalog=ACCT001_2026;User ID=sa;Driver=FreeTDS"
Check "the login's properties read back", login.ConnectionString, _
    "Provider=SQLOLEDB;Data Source=127.0.0.1," & port & _
    ";Initial Catalog=ACCT001_2026;User ID=sa;Driver=FreeTDS"
Set jz = CreateObject("TQHYJZ.clsJZHY")

Select Case which
  Case "whole", "passwordfile"
    Check "the password is the suite's setting", login.Password, "case-secret"
    ok = jz.JZHY(login)
    Check "JZHY commits", ok, True
    msg = Empty
    jz.getTransferMsg msg
    Check "the log holds the success text", msg, kDone
  Case "notstarted"
    Check "JZHY refuses", jz.JZHY(login), False
    jz.getTransferMsg msg
    CheckHas "the log holds the refusal", msg, kNotStarted
  Case "failing"
    Check "JZHY fails", jz.JZHY(login), False
    jz.getTransferMsg msg
    ' The engine passes the server's message to its own log, which keeps
    ' nothing (carryforward-case.sh finds the failing statement in the
    ' server's trace); the message log says that all was rolled back.
    Check "the log holds the failure text", msg, kFailed
  Case "nologin"
    Dim noLogin
    Set noLogin = Nothing
    Check "JZHY Nothing", jz.JZHY(noLogin), False
    jz.getTransferMsg msg
    CheckHas "the refusal in en-US", msg, kNoLogin
  Case "error"
    ' An object without the login session's members is refused as a typed
    ' parameter refuses it.
    Dim notALogin
    Set notALogin = CreateObject("TQSuite.TextCatalog")
    On Error Resume Next
    ok = jz.JZHY(notALogin)
    Check "Err.Number", Err.Number, CLng(13)
    Check "Err.Description", Err.Description, "Type mismatch"
    WScript.Echo "Err.Source: " & Err.Source
    Err.Clear
    ' With no resource catalogue (carryforward-case.sh points the suite at
    ' a missing one), a login whose password the server refuses cannot show
    ' its message: the catalogue's error escapes JZHY's error path and
    ' reaches the script from tqsuite.dll through the component.
    login.Password = "not the password"
    ok = jz.JZHY(login)
    Check "Err.Number", Err.Number, CLng(53)
    CheckHas "Err.Description", Err.Description, "Resource catalogue C:\no-such-folder\catalog.json"
    Check "Err.Source", Err.Source, "TQSuite.TextCatalog"
    Err.Clear
    ' A driver that is not registered is refused before anything connects,
    ' and the refusal says where Windows lists the drivers it has.
    Dim conn
    Set conn = CreateObject("TQSuite.DataConnection")
    conn.Open "Provider=SQLOLEDB;Data Source=127.0.0.1," & port & _
        ";Initial Catalog=ACCT001_2026;User ID=sa;Driver=NoSuchDriver"
    CheckHas "the unknown driver's refusal", Err.Description, "no ODBC driver 'NoSuchDriver'"
    CheckHas "where the drivers are listed", Err.Description, "odbcad32"
    On Error GoTo 0
  Case Else
    WScript.Echo "FAIL unknown case " & which
    failures = failures + 1
End Select

Set jz = Nothing
Set login = Nothing
If failures <> 0 Then WScript.Quit 1
WScript.Echo "carryforward.vbs done"
WScript.Quit 0
