' After the server is unregistered, creating it by name fails with 429.
Option Explicit
Dim p, number
On Error Resume Next
Set p = CreateObject("TqComTest.Probe")
number = Err.Number
On Error GoTo 0
If number <> 429 Then
  WScript.Echo "FAIL CreateObject after unregistering: Err.Number " & number & ", want 429"
  WScript.Quit 1
End If
WScript.Echo "unregistered.vbs done"
WScript.Quit 0
