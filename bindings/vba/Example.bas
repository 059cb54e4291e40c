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
    ' The module names the terminal's window group; the daemon creates it, and its Vista and Chart windows,
    ' if missing.
    Check "AddPilotingModule", AddPilotingModule("Excel", "Vista")
    Check "AddPilotingModule", AddPilotingModule("Excel", "Chart")
    ' Place 25, market 1: desk.dat's [Extension_Paris] rule, by ISIN: the value sent is ISIN=XS0000000017.PA,
    ' to every window of the kinds the module registered.
    Check "PilotQuodrix", PilotQuodrix(25, 7, 1, 0, "ABC", vbNullString, "G1", "XS0000000017", "EUR", _
                                       vbNullString, vbNullString)
    ' Another share, to the group's Chart windows only: the Vista window keeps the first one.
    Check "PilotQuodrixWindows", PilotQuodrixWindows("Chart", 25, 7, 1, 0, "TTE", vbNullString, "G1", _
                                                     "FR0000120271", "EUR", vbNullString, vbNullString)
    ' 0 means the daemon has the request; whether it reached a window is in its log.
    Check "StopDaemon", StopDaemon()
    Debug.Print "Sent ISIN=XS0000000017.PA to group Excel, then ISIN=FR0000120271.PA to its chart. Daemon log: " & logDir & "\qxpilotst_" & _
                Format$(Date, "yyyymmdd") & ".log (a line ""Value sent to quodrix : [ISIN=XS0000000017.PA]"" per " & _
                "window reached); with the simulator, its journal shows IVistaWindow.Pilot ... value=ISIN=XS0000000017.PA"
End Sub
