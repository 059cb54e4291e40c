// QXPilot client library for .NET: P/Invoke declarations of IQXPilotSt.dll.
// Build for x86 or x64 (not AnyCPU with "prefer 32-bit" unless the x86 DLL is the one beside the program):
// the process loads the DLL of its own bitness. CallingConvention.Winapi is stdcall on x86 (the x86 DLL's
// convention) and the platform's one on x64. Texts of the plain exports are marshalled to the ANSI code page;
// the _Utf8 exports take NUL-terminated UTF-8 bytes (see Utf8z). A null string passes a null text.
// SetLastError = true keeps the calling thread's system error for Marshal.GetLastWin32Error(): after 102 from
// StartDaemon it tells why the process could not be created (GetSystemLastError stays 0 then).
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace QXPilot
{
    public static class IQXPilotSt
    {
        public const string Library = "IQXPilotSt.dll";

        public const int IQXP_OK = 0;
        public const int IQXP_CONVERSION_FAILED = 1;
        public const int IQXP_NO_DAEMON = 100;
        public const int IQXP_NULL_PATH = 101;
        public const int IQXP_CREATE_FAILED = 102;
        public const int IQXP_NOT_IDLE = 103;
        public const int IQXP_EMPTY_PATH = 107;
        public const int IQXP_UNKNOWN_WINDOW_KIND = 108;
        public const int IQXP_DAEMON_TOO_OLD = 109;
        public const int IQXP_REQUEST_REFUSED = 110;
        public const int IQXP_NO_CONFIG_FILE = -1;

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi, ExactSpelling = true, BestFitMapping = false, SetLastError = true)]
        public static extern int StartDaemon(string exePath, byte integrityLaunch, string logDir);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi, ExactSpelling = true, BestFitMapping = false, SetLastError = true)]
        public static extern int StartDaemon_Utf8(byte[] exePath, byte integrityLaunch, byte[] logDir);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi, ExactSpelling = true, BestFitMapping = false, SetLastError = true)]
        public static extern int StopDaemon();

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi, ExactSpelling = true, BestFitMapping = false, SetLastError = true)]
        public static extern int StartQuodrix(string address, int port, string configFile);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi, ExactSpelling = true, BestFitMapping = false, SetLastError = true)]
        public static extern int StartQuodrix_Utf8(string address, int port, byte[] configFile);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi, ExactSpelling = true, BestFitMapping = false, SetLastError = true)]
        public static extern int AddPilotingModule(string moduleName, string windowKind);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi, ExactSpelling = true, BestFitMapping = false, SetLastError = true)]
        public static extern int PilotQuodrix(int place, int codeMiddle, int market, int extraNumber, string symbol, string extraCode, string group, string isin, string currency, string creditClass, string underlying);

        // windowKinds: "Chart", "Vista,FullQuote", "All"... (108 for a list it cannot read; 109 for a daemon older
        // than this request: then PilotQuodrix pilots every registered kind).
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi, ExactSpelling = true, BestFitMapping = false, SetLastError = true)]
        public static extern int PilotQuodrixWindows(string windowKinds, int place, int codeMiddle, int market, int extraNumber, string symbol, string extraCode, string group, string isin, string currency, string creditClass, string underlying);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi, ExactSpelling = true, BestFitMapping = false, SetLastError = true)]
        public static extern int GetSystemLastError();

        // The SDK folder's bin\<arch> of this process's bitness.
        public static string Arch { get { return IntPtr.Size == 8 ? "x64" : "x86"; } }

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, ExactSpelling = true, SetLastError = true)]
        private static extern IntPtr LoadLibraryW(string path);

        // Loads IQXPilotSt.dll of this process's bitness from the SDK folder (the one holding bin\x64 and
        // bin\x86); the declarations above then use it. Call it before the first export; not needed when the
        // DLL lies beside the program.
        public static void Load(string sdkFolder)
        {
            string path = Path.Combine(sdkFolder, "bin", Arch, Library);
            if (LoadLibraryW(path) == IntPtr.Zero)
                throw new DllNotFoundException(path + " could not be loaded (system error " + Marshal.GetLastWin32Error() + ")");
        }

        // The daemon of the SDK folder whose bitness is Windows' own, not this process's: on 64-bit Windows the
        // x64 daemon, which reaches a terminal registered for 64-bit processes only (the x86 daemon would fail
        // there with 0x80004002, E_NOINTERFACE). Either daemon serves clients of both bitnesses; pass
        // bin\x86\QXPilotSt.exe yourself only when the terminal is registered for 32-bit processes alone.
        public static string DaemonPath(string sdkFolder)
        {
            return Path.Combine(sdkFolder, "bin", Environment.Is64BitOperatingSystem ? "x64" : "x86", "QXPilotSt.exe");
        }

        // NUL-terminated UTF-8 bytes for the _Utf8 exports; null stays null.
        public static byte[] Utf8z(string text)
        {
            if (text == null) return null;
            byte[] bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }
    }
}
