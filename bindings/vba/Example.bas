Attribute VB_Name = "QXPilotExample"
' A session from VBA: import IQXPilotSt.bas and this module, set SDK to the unzipped folder, run PilotDemo.
' Without a terminal, register the simulator first: <SDK>\tools\Velo.exe /RegServer --journal C:\Temp\velo.journal
Option Explicit

Private Const SDK As String = "C:\QXPilot-1.0.0"

Private Sub Check(ByVal callName As String, ByVal rc As Long)
    If rc <> IQXP_OK Then Err.Raise vbObjectError + 513, "QXPilot", callName & " returned " & rc & _
        " (system error " & GetSystemLastError() & ")"
End Sub

Public Sub PilotDemo()
    Dim logDir As String
    logDir = Environ$("TEMP")
    If Not QXLoadLibrary(SDK) Then Err.Raise vbObjectError + 514, "QXPilot", "IQXPilotSt.dll not found in " & SDK
    ' 0 also when a daemon already serves this session. The daemon reads its log folder up to the first blank:
    ' quote it.
    Check "StartDaemon", StartDaemon(QXDaemonPath(SDK), 0, Chr$(34) & logDir & Chr$(34))
    ' A full path: a bare name is looked for in the Windows folder.
    Check "StartQuodrix", StartQuodrix("127.0.0.1", 7001, SDK & "\examples\desk.dat")
    ' The module names the terminal's window group; the daemon creates it, and its Vista window, if missing.
    Check "AddPilotingModule", AddPilotingModule("Excel", "Vista")
    ' Place 25, market 1: desk.dat's [Extension_Paris] rule, by ISIN: the value sent is ISIN=XS0000000017.PA,
    ' to the group's Vista windows (PilotQuodrix would pilot every kind the module registered).
    Check "PilotQuodrixWindows", PilotQuodrixWindows("Vista", 25, 7, 1, 0, "ABC", vbNullString, "G1", _
                                                     "XS0000000017", "EUR", vbNullString, vbNullString)
    ' 0 means the daemon has the request; whether it reached a window is in its log.
    Check "StopDaemon", StopDaemon()
    Debug.Print "Sent ISIN=XS0000000017.PA to group Excel. Daemon log: " & logDir & "\qxpilotst_" & _
                Format$(Date, "yyyymmdd") & ".log (a line ""Value sent to quodrix : [ISIN=XS0000000017.PA]"" per " & _
                "window reached); with the simulator, its journal shows IVistaWindow.Pilot ... value=ISIN=XS0000000017.PA"
End Sub
