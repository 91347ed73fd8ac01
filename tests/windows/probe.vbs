' The runtime's COM back end seen from a script: create by name, values by
' value and by reference, a script object called back by name, and raised
' errors in both directions.
Option Explicit

Dim failures
failures = 0

Sub Check(what, got, want)
  If VarType(got) <> VarType(want) Then
    WScript.Echo "FAIL " & what & ": VarType " & VarType(got) & ", want " & VarType(want)
    failures = failures + 1
  ElseIf got <> want Then
    WScript.Echo "FAIL " & what & ": got [" & got & "], want [" & want & "]"
    failures = failures + 1
  End If
End Sub

' A script object: reached from C++ only through IDispatchEx.
Class Counter
  Public Total
  Public Function Bump(n)
    Total = Total + n
    n = n * 10
    Bump = "bumped"
  End Function
  Public Function Explode(n)
    Err.Raise 77, "ScriptSide", "inner failure"
  End Function
End Class

Dim p
Set p = CreateObject("TqComTest.Probe")
' A runtime class without a type library gives no type information.
Check "TypeName(probe)", TypeName(p), "Object"

' Values by value, as the runtime holds them and back.
Check "Echo text", p.Echo("abc"), "abc"
Check "Echo empty text", p.Echo(""), ""
Check "Echo Integer", p.Echo(CInt(-7)), CInt(-7)
Check "Echo Long", p.Echo(CLng(123456)), CLng(123456)
Check "Echo Double", p.Echo(1.5), 1.5
Check "Echo Currency", p.Echo(CCur("1.2345")), CCur("1.2345")
Check "Echo Date", p.Echo(DateSerial(2026, 1, 31) + TimeSerial(6, 0, 0)), DateSerial(2026, 1, 31) + TimeSerial(6, 0, 0)
Check "Echo True", p.Echo(True), True
Check "Echo False", p.Echo(False), False
Check "Echo Null", IsNull(p.Echo(Null)), True
Check "Echo Empty", IsEmpty(p.Echo(Empty)), True
Check "Echo Byte is an Integer", p.Echo(CByte(200)), CInt(200)
Check "Echo Single is a Double", p.Echo(CSng(0.5)), 0.5
Check "Echo object is the same object", p.Echo(p) Is p, True
Check "Echo Nothing", p.Echo(Nothing) Is Nothing, True

' By reference: a variable is written back, a parenthesised one is not.
Dim s, t, n
s = "left"
Check "Append result", p.Append(s, "+right"), True
Check "Append by reference", s, "left+right"
t = "keep"
p.Append (t), "+x"
Check "Append by value", t, "keep"
n = CLng(41)
p.Increment n
Check "Increment by reference", n, CLng(42)

' Properties.
p.Name = "probe one"
Check "Name", p.Name, "probe one"

' A script object passed as an argument and called back by name.
Dim c, arg
Set c = New Counter
c.Total = 0
arg = 4
Check "CallBack result", p.CallBack(c, "Bump", arg), "bumped"
Check "CallBack reached the script", c.Total, 4
Check "CallBack wrote the argument back", arg, 40
Check "CallBack name without regard to case", p.CallBack(c, "BUMP", 1), "bumped"

' Raised errors.
On Error Resume Next
p.Fail 1234, "boom"
Check "Err.Number", Err.Number, CLng(1234)
Check "Err.Description", Err.Description, "boom"
Check "Err.Source", Err.Source, "TqComTest.Probe"
Err.Clear
p.CallBack c, "Explode", 1
' Wine's script engine answers InvokeEx with the bare error code and no
' EXCEPINFO, so only the number crosses here (on Windows the description and
' source do too).
Check "script error through C++: Err.Number", Err.Number, CLng(77)
Err.Clear
p.CallBack c, "NoSuchMember", 1
Check "unknown script member", Err.Number, CLng(438)
Err.Clear
p.NoSuchMember 1
Check "unknown member", Err.Number, CLng(438)
Err.Clear
p.Echo 1, 2
Check "wrong argument count", Err.Number, CLng(450)
Err.Clear
On Error GoTo 0

Set p = Nothing
WScript.Echo "failures: " & failures
WScript.Echo "probe.vbs done"
WScript.Quit failures
