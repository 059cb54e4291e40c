Attribute VB_Name = "IQXPilotSt"
' QXPilot client library for VBA: one module for 32- and 64-bit Office (and VB6 / Office 2007 and older).
' Texts are passed ByVal As String: VBA hands the DLL an ANSI copy, which is what the plain exports expect;
' vbNullString passes a null text (sent as empty). Every function returns the library's 32-bit return code.
' 32-bit Office calls the x86 DLL (stdcall, as Declare does); 64-bit Office the x64 DLL. QXLoadLibrary loads
' the right one from the SDK folder, after which the Declare statements below find it by its name.
Option Explicit

Public Const IQXP_OK As Long = 0
Public Const IQXP_CONVERSION_FAILED As Long = 1
Public Const IQXP_NO_DAEMON As Long = 100
Public Const IQXP_NULL_PATH As Long = 101
Public Const IQXP_CREATE_FAILED As Long = 102
Public Const IQXP_NOT_IDLE As Long = 103
Public Const IQXP_EMPTY_PATH As Long = 107
Public Const IQXP_UNKNOWN_WINDOW_KIND As Long = 108
Public Const IQXP_DAEMON_TOO_OLD As Long = 109
Public Const IQXP_REQUEST_REFUSED As Long = 110
Public Const IQXP_NO_CONFIG_FILE As Long = -1

#If VBA7 Then
Private Declare PtrSafe Function LoadLibraryA Lib "kernel32" (ByVal lpLibFileName As String) As LongPtr
Private Declare PtrSafe Function GetCurrentProcess Lib "kernel32" () As LongPtr
Private Declare PtrSafe Function IsWow64Process Lib "kernel32" (ByVal hProcess As LongPtr, ByRef wow64Process As Long) As Long
Public Declare PtrSafe Function StartDaemon Lib "IQXPilotSt.dll" (ByVal exePath As String, ByVal integrityLaunch As Byte, ByVal logDir As String) As Long
Public Declare PtrSafe Function StartDaemon_Utf8 Lib "IQXPilotSt.dll" (ByVal exePath As LongPtr, ByVal integrityLaunch As Byte, ByVal logDir As LongPtr) As Long
Public Declare PtrSafe Function StopDaemon Lib "IQXPilotSt.dll" () As Long
Public Declare PtrSafe Function StartQuodrix Lib "IQXPilotSt.dll" (ByVal address As String, ByVal port As Long, ByVal configFile As String) As Long
Public Declare PtrSafe Function StartQuodrix_Utf8 Lib "IQXPilotSt.dll" (ByVal address As String, ByVal port As Long, ByVal configFile As LongPtr) As Long
Public Declare PtrSafe Function AddPilotingModule Lib "IQXPilotSt.dll" (ByVal moduleName As String, ByVal windowKind As String) As Long
Public Declare PtrSafe Function PilotQuodrix Lib "IQXPilotSt.dll" (ByVal place As Long, ByVal codeMiddle As Long, ByVal market As Long, ByVal extraNumber As Long, ByVal symbol As String, ByVal extraCode As String, ByVal group As String, ByVal isin As String, ByVal currencyCode As String, ByVal creditClass As String, ByVal underlying As String) As Long
Public Declare PtrSafe Function PilotQuodrixWindows Lib "IQXPilotSt.dll" (ByVal windowKinds As String, ByVal place As Long, ByVal codeMiddle As Long, ByVal market As Long, ByVal extraNumber As Long, ByVal symbol As String, ByVal extraCode As String, ByVal group As String, ByVal isin As String, ByVal currencyCode As String, ByVal creditClass As String, ByVal underlying As String) As Long
Public Declare PtrSafe Function GetSystemLastError Lib "IQXPilotSt.dll" () As Long
#Else
Private Declare Function LoadLibraryA Lib "kernel32" (ByVal lpLibFileName As String) As Long
Private Declare Function GetCurrentProcess Lib "kernel32" () As Long
Private Declare Function IsWow64Process Lib "kernel32" (ByVal hProcess As Long, ByRef wow64Process As Long) As Long
Public Declare Function StartDaemon Lib "IQXPilotSt.dll" (ByVal exePath As String, ByVal integrityLaunch As Byte, ByVal logDir As String) As Long
Public Declare Function StartDaemon_Utf8 Lib "IQXPilotSt.dll" (ByVal exePath As Long, ByVal integrityLaunch As Byte, ByVal logDir As Long) As Long
Public Declare Function StopDaemon Lib "IQXPilotSt.dll" () As Long
Public Declare Function StartQuodrix Lib "IQXPilotSt.dll" (ByVal address As String, ByVal port As Long, ByVal configFile As String) As Long
Public Declare Function StartQuodrix_Utf8 Lib "IQXPilotSt.dll" (ByVal address As String, ByVal port As Long, ByVal configFile As Long) As Long
Public Declare Function AddPilotingModule Lib "IQXPilotSt.dll" (ByVal moduleName As String, ByVal windowKind As String) As Long
Public Declare Function PilotQuodrix Lib "IQXPilotSt.dll" (ByVal place As Long, ByVal codeMiddle As Long, ByVal market As Long, ByVal extraNumber As Long, ByVal symbol As String, ByVal extraCode As String, ByVal group As String, ByVal isin As String, ByVal currencyCode As String, ByVal creditClass As String, ByVal underlying As String) As Long
Public Declare Function PilotQuodrixWindows Lib "IQXPilotSt.dll" (ByVal windowKinds As String, ByVal place As Long, ByVal codeMiddle As Long, ByVal market As Long, ByVal extraNumber As Long, ByVal symbol As String, ByVal extraCode As String, ByVal group As String, ByVal isin As String, ByVal currencyCode As String, ByVal creditClass As String, ByVal underlying As String) As Long
Public Declare Function GetSystemLastError Lib "IQXPilotSt.dll" () As Long
#End If
' The _Utf8 exports take pointers to NUL-terminated UTF-8 bytes (VBA's own strings are UTF-16): pass
' VarPtr(bytes(0)) of a Byte array that ends with a 0, or 0 for a null text. The plain exports suit VBA best.

' Loads IQXPilotSt.dll of the running Office's bitness from the SDK folder (the one holding bin\x64 and
' bin\x86). True when loaded.
Public Function QXLoadLibrary(ByVal sdkFolder As String) As Boolean
#If Win64 Then
    QXLoadLibrary = LoadLibraryA(sdkFolder & "\bin\x64\IQXPilotSt.dll") <> 0
#Else
    QXLoadLibrary = LoadLibraryA(sdkFolder & "\bin\x86\IQXPilotSt.dll") <> 0
#End If
End Function

' True on 64-bit Windows, whatever the bitness of this Office: 64-bit Office runs only there, and a 32-bit
' Office on 64-bit Windows runs under WOW64.
Public Function QXWindowsIs64Bit() As Boolean
#If Win64 Then
    QXWindowsIs64Bit = True
#Else
    Dim wow64 As Long
    ' Windows without IsWow64Process (older than XP SP2) is 32-bit only.
    On Error Resume Next
    If IsWow64Process(GetCurrentProcess(), wow64) <> 0 Then QXWindowsIs64Bit = (wow64 <> 0)
    On Error GoTo 0
#End If
End Function

' The daemon of the SDK folder whose bitness is Windows' own, not Office's: on 64-bit Windows the x64 daemon,
' which reaches a terminal registered for 64-bit processes only (the x86 daemon would fail there with
' 0x80004002, E_NOINTERFACE). Either daemon serves clients of both bitnesses. Pass your own path to
' StartDaemon instead (bin\x86\QXPilotSt.exe) only when the terminal is registered for 32-bit processes alone.
Public Function QXDaemonPath(ByVal sdkFolder As String) As String
    If QXWindowsIs64Bit() Then
        QXDaemonPath = sdkFolder & "\bin\x64\QXPilotSt.exe"
    Else
        QXDaemonPath = sdkFolder & "\bin\x86\QXPilotSt.exe"
    End If
End Function
