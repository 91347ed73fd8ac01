' After a server is unregistered, creating its classes by name fails with
' 429, and the registry keys it wrote are gone. The script's arguments are
' the program ids to try and (those that begin with HKCR\) the keys, each
' with a default value while it is there.
Option Explicit
Dim p, number, name, i, failures
failures = 0
Dim shell
Set shell = CreateObject("WScript.Shell")
If WScript.Arguments.Count = 0 Then
  WScript.Echo "FAIL unregistered.vbs needs the program ids to try"
  WScript.Quit 1
End If
For i = 0 To WScript.Arguments.Count - 1
  name = WScript.Arguments.Item(i)
  If UCase(Left(name, 5)) = "HKCR\" Then
    On Error Resume Next
    shell.RegRead name & "\"
    number = Err.Number
    Err.Clear
    On Error GoTo 0
    If number = 0 Then
      WScript.Echo "FAIL " & name & " is still there after unregistering"
      failures = failures + 1
    End If
  Else
    On Error Resume Next
    Set p = CreateObject(name)
    number = Err.Number
    Err.Clear
    On Error GoTo 0
    If number <> 429 Then
      WScript.Echo "FAIL CreateObject(" & name & ") after unregistering: Err.Number " & _
                   number & ", want 429"
      failures = failures + 1
    End If
  End If
Next
If failures <> 0 Then WScript.Quit 1
WScript.Echo "unregistered.vbs done"
WScript.Quit 0
