' The component as a COM server, seen from a script as the suite's host sees
' it: both classes created by name and named by their type information, and
' the message log read back through a by-reference argument on a thread that
' has shown nothing yet.
Option Explicit

Dim failures
failures = 0

'' The same Check as probe.vbs: ExecuteGlobal is only a stub in Wine's script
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

' TypeName names an object by its type information: the object's default
' interface (GetTypeInfo) and its class (IProvideClassInfo). Wine's script
' engine takes the interface's name as it stands; an engine that names the
' class, or the interface without its leading underscore, gives the class's
' name. Either is the component's own; without type information it would
' be "Object".
Sub CheckTypeName(what, obj, class_name)
  Dim name
  name = TypeName(obj)
  If name <> class_name And name <> "_" & class_name Then
    WScript.Echo "FAIL TypeName(" & what & "): got [" & name & "], want [" & class_name & "]"
    failures = failures + 1
  End If
End Sub

Dim jz, hy, msg, result
Set jz = CreateObject("TQHYJZ.clsJZHY")
Check "IsObject(clsJZHY)", IsObject(jz), True
CheckTypeName "clsJZHY", jz, "clsJZHY"
WScript.Echo "TypeName(clsJZHY): " & TypeName(jz)
Set hy = CreateObject("tqhyjz.clshy")
Check "IsObject(clsHY)", IsObject(hy), True
CheckTypeName "clsHY", hy, "clsHY"

' The log is written back into the caller's variable, whatever it held.
msg = "stale text"
result = jz.getTransferMsg(msg)
Check "getTransferMsg answers", result, False
Check "getTransferMsg writes the empty log back", msg, ""
msg = 42
jz.getTransferMsg msg
Check "getTransferMsg leaves a string in a number's variable", msg, ""

On Error Resume Next
jz.NoSuchMember
Check "unknown member", Err.Number, CLng(438)
Err.Clear
jz.getTransferMsg
Check "getTransferMsg without its argument", Err.Number, CLng(450)
Err.Clear
On Error GoTo 0

Set jz = Nothing
Set hy = Nothing
If failures <> 0 Then WScript.Quit 1
WScript.Echo "tqhyjz.vbs done"
WScript.Quit 0
