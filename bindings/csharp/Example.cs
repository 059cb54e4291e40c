// A session from C#: compile with IQXPilotSt.cs for x86 or x64, e.g.
//   csc /platform:x64 Example.cs IQXPilotSt.cs      (or mcs -platform:x64 ...)
// usage: Example SDK_FOLDER [LOG_DIR]      (SDK_FOLDER: the unzipped kit; LOG_DIR: default the TEMP folder)
// Without a terminal, register the simulator first: SDK_FOLDER\tools\Velo.exe /RegServer --journal FILE
using System;
using System.IO;
using System.Runtime.InteropServices;
using QXPilot;

public static class Example
{
    static void Check(string call, int rc)
    {
        if (rc != IQXPilotSt.IQXP_OK)
            throw new InvalidOperationException(call + " returned " + rc + " (library's system error " +
                IQXPilotSt.GetSystemLastError() + ", thread's " + Marshal.GetLastWin32Error() + ")");
    }

    public static int Main(string[] args)
    {
        if (args.Length < 1 || args.Length > 2)
        {
            Console.Error.WriteLine("usage: Example SDK_FOLDER [LOG_DIR]");
            return 2;
        }
        string sdk = Path.GetFullPath(args[0]);
        string logDir = args.Length > 1 ? Path.GetFullPath(args[1]) : Path.GetTempPath().TrimEnd('\\');
        // A full path: a bare name is looked for in the Windows folder.
        string config = Path.Combine(sdk, "examples", "desk.dat");
        IQXPilotSt.Load(sdk);
        Console.WriteLine((IntPtr.Size * 8) + "-bit process, daemon " + IQXPilotSt.DaemonPath(sdk));
        // 0 also when a daemon already serves this session. The daemon reads its log folder up to the first
        // blank: quote it.
        Check("StartDaemon_Utf8", IQXPilotSt.StartDaemon_Utf8(IQXPilotSt.Utf8z(IQXPilotSt.DaemonPath(sdk)), 0,
                                                               IQXPilotSt.Utf8z("\"" + logDir + "\"")));
        try
        {
            Check("StartQuodrix_Utf8", IQXPilotSt.StartQuodrix_Utf8("127.0.0.1", 7001, IQXPilotSt.Utf8z(config)));
            // The module names the terminal's window group; the daemon creates it, and its Vista and Chart windows,
            // if missing.
            Check("AddPilotingModule", IQXPilotSt.AddPilotingModule("CSharpDesk", "Vista"));
            Check("AddPilotingModule", IQXPilotSt.AddPilotingModule("CSharpDesk", "Chart"));
            // Place 25, market 1: desk.dat's [Extension_Paris] rule, by ISIN; to every window of the kinds the
            // module registered.
            Check("PilotQuodrix", IQXPilotSt.PilotQuodrix(25, 7, 1, 0, "ABC", null, "G1", "XS0000000017", "EUR", null, null));
            // Another share, to the group's Chart windows only: the Vista window keeps the first one.
            Check("PilotQuodrixWindows", IQXPilotSt.PilotQuodrixWindows("Chart", 25, 7, 1, 0, "TTE", null, "G1", "FR0000120271", "EUR", null, null));
        }
        finally
        {
            Check("StopDaemon", IQXPilotSt.StopDaemon());
        }
        // 0 means the daemon had each request; whether the value reached a window is in its log.
        Console.WriteLine("Sent ISIN=XS0000000017.PA to the windows of group CSharpDesk, then ISIN=FR0000120271.PA to its Chart window.");
        Console.WriteLine("Daemon log: " + Path.Combine(logDir, "qxpilotst_" + DateTime.Now.ToString("yyyyMMdd") + ".log") +
                          ": one line \"Value sent to quodrix : [ISIN=XS0000000017.PA]\" per window reached.");
        Console.WriteLine("With the simulator, its journal shows IVistaWindow.Pilot ... value=ISIN=XS0000000017.PA and " +
                          "IChartWindow.Pilot ... value=ISIN=FR0000120271.PA.");
        return 0;
    }
}
