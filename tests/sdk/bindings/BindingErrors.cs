// The C# binding's declarations exercised where they can go wrong, with no daemon running: each failure code
// comes back through the declared marshalling (null and empty texts, the UTF-8 byte arrays), the thread's
// system error survives a failed launch (SetLastError = true), and DaemonPath follows Windows' bitness, not
// this process's. Prints one "ok" or "FAIL" line per case; the exit status is the number of failures.
//   BindingErrors SDK_FOLDER
using System;
using System.IO;
using System.Runtime.InteropServices;
using QXPilot;

public static class BindingErrors
{
    static int failures;

    static void Expect(string what, bool holds, string detail)
    {
        Console.WriteLine((holds ? "ok   " : "FAIL ") + what + ": " + detail);
        if (!holds) failures++;
    }

    public static int Main(string[] args)
    {
        string sdk = Path.GetFullPath(args[0]);
        IQXPilotSt.Load(sdk);
        int rc;

        rc = IQXPilotSt.StopDaemon();
        Expect("StopDaemon without a daemon", rc == IQXPilotSt.IQXP_NO_DAEMON, "returned " + rc);
        rc = IQXPilotSt.PilotQuodrix(25, 7, 1, 0, null, null, null, null, null, null, null);
        Expect("PilotQuodrix with null texts, no daemon", rc == IQXPilotSt.IQXP_NO_DAEMON, "returned " + rc);
        rc = IQXPilotSt.PilotQuodrixWindows("Chart", 25, 7, 1, 0, null, null, null, null, null, null, null);
        Expect("PilotQuodrixWindows, no daemon", rc == IQXPilotSt.IQXP_NO_DAEMON, "returned " + rc);
        foreach (string kinds in new string[] { null, "", "Hologram", "Vista,,Chart" })
        {
            rc = IQXPilotSt.PilotQuodrixWindows(kinds, 25, 7, 1, 0, "ABC", null, null, null, null, null, null);
            Expect("PilotQuodrixWindows with the kinds " + (kinds == null ? "null" : "\"" + kinds + "\""),
                   rc == IQXPilotSt.IQXP_UNKNOWN_WINDOW_KIND, "returned " + rc);
        }
        rc = IQXPilotSt.StartQuodrix_Utf8("127.0.0.1", 7001, null);
        Expect("StartQuodrix_Utf8 with a null file", rc == IQXPilotSt.IQXP_NO_CONFIG_FILE, "returned " + rc);
        rc = IQXPilotSt.StartDaemon_Utf8(null, 0, null);
        Expect("StartDaemon_Utf8 with a null path", rc == IQXPilotSt.IQXP_NULL_PATH, "returned " + rc);
        rc = IQXPilotSt.StartDaemon_Utf8(IQXPilotSt.Utf8z(""), 0, null);
        Expect("StartDaemon_Utf8 with an empty path", rc == IQXPilotSt.IQXP_EMPTY_PATH, "returned " + rc);

        // A program that does not exist: 102, the library's error stays 0, the thread's tells why.
        string missing = Path.Combine(sdk, "bin", "no-such-daemon.exe");
        rc = IQXPilotSt.StartDaemon(missing, 0, null);
        int thread = Marshal.GetLastWin32Error();
        int library = IQXPilotSt.GetSystemLastError();
        Expect("StartDaemon of a missing program", rc == IQXPilotSt.IQXP_CREATE_FAILED, "returned " + rc);
        Expect("the thread's system error after 102", thread == 2 || thread == 3,
               "Marshal.GetLastWin32Error() = " + thread + " (2: file not found, 3: path not found)");
        Expect("the library's system error after 102", library == 0, "GetSystemLastError() = " + library);

        // This prefix is 64-bit Windows: the x64 daemon, from an x86 process as well.
        string daemon = IQXPilotSt.DaemonPath(sdk);
        Expect("DaemonPath in a " + (IntPtr.Size * 8) + "-bit process on 64-bit Windows",
               daemon == Path.Combine(sdk, "bin", "x64", "QXPilotSt.exe"), daemon);
        Console.WriteLine(failures + " failure(s)");
        return failures;
    }
}
