' After a server is unregistered, creating its classes by name fails with
' 429. The program ids to try are the script's arguments.
Option Explicit
Dim p, number, name, i, failures
failures = 0
If WScript.Arguments.Count = 0 Then
  WScript.Echo "FAIL unregistered.vbs needs the program ids to try"
  WScript.Quit 1
End If
For i = 0 To WScript.Arguments.Count - 1
  name = WScript.Arguments.Item(i)
  On Error Resume Next
  Set p = CreateObject(name)
  number = Err.Number
  Err.Clear
  On Error GoTo 0
  If number <> 429 Then
    WScript.Echo "FAIL CreateObject(" & name & ") after unregistering: Err.Number " & number & _
                 ", want 429"
    failures = failures + 1
  End If
Next
If failures <> 0 Then WScript.Quit 1
WScript.Echo "unregistered.vbs done"
WScript.Quit 0
