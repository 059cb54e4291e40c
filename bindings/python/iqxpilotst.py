"""QXPilot client library for Python (ctypes), for 32- and 64-bit Python on Windows.

A 32-bit Python loads the x86 IQXPilotSt.dll, whose exports are stdcall (ctypes.WinDLL); a 64-bit Python the
x64 one (one calling convention: ctypes.CDLL). Plain exports take ANSI bytes ("...".encode("mbcs")), the _Utf8
ones UTF-8 bytes; None passes a null text. Every function returns the library's 32-bit return code.

    import iqxpilotst
    qx = iqxpilotst.load(r"C:\\QXPilot-1.0.0")     # the unzipped SDK folder, or a path to IQXPilotSt.dll
    qx.StartDaemon(...); ...

The library is loaded with use_last_error=True: ctypes.get_last_error() then gives the calling thread's system
error as it was right after the last call (after 102 from StartDaemon, why the process could not be created).
"""
import ctypes
import os
import struct
from ctypes import c_char_p, c_int32, c_uint8

IQXP_OK = 0
IQXP_CONVERSION_FAILED = 1
IQXP_NO_DAEMON = 100
IQXP_NULL_PATH = 101
IQXP_CREATE_FAILED = 102
IQXP_NOT_IDLE = 103
IQXP_EMPTY_PATH = 107
IQXP_UNKNOWN_WINDOW_KIND = 108
IQXP_DAEMON_TOO_OLD = 109
IQXP_REQUEST_REFUSED = 110
IQXP_NO_CONFIG_FILE = -1

# (export, return type, argument types), as in IQXPilotSt.h.
_SIGNATURES = [
    ("StartDaemon", c_int32, [c_char_p, c_uint8, c_char_p]),
    ("StartDaemon_Utf8", c_int32, [c_char_p, c_uint8, c_char_p]),
    ("StopDaemon", c_int32, []),
    ("StartQuodrix", c_int32, [c_char_p, c_int32, c_char_p]),
    ("StartQuodrix_Utf8", c_int32, [c_char_p, c_int32, c_char_p]),
    ("AddPilotingModule", c_int32, [c_char_p, c_char_p]),
    ("PilotQuodrix", c_int32, [c_int32, c_int32, c_int32, c_int32,
                               c_char_p, c_char_p, c_char_p, c_char_p, c_char_p, c_char_p, c_char_p]),
    ("PilotQuodrixWindows", c_int32, [c_char_p, c_int32, c_int32, c_int32, c_int32,
                                      c_char_p, c_char_p, c_char_p, c_char_p, c_char_p, c_char_p, c_char_p]),
    ("GetSystemLastError", c_int32, []),
]

ARCH = "x86" if struct.calcsize("P") == 4 else "x64"


def load(path):
    """Loads IQXPilotSt.dll: `path` is the DLL itself or the SDK folder (then bin/<this Python's arch>/)."""
    if os.path.isdir(path):
        path = os.path.join(path, "bin", ARCH, "IQXPilotSt.dll")
    loader = ctypes.WinDLL if struct.calcsize("P") == 4 else ctypes.CDLL
    # use_last_error: ctypes saves the thread's system error right after each call, before Python's own
    # work can overwrite it; read it with ctypes.get_last_error().
    library = loader(path, use_last_error=True)
    for name, restype, argtypes in _SIGNATURES:
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    return library


def windows_is_64bit():
    """True on 64-bit Windows, whatever this Python's bitness (a 32-bit Python there runs under WOW64)."""
    if struct.calcsize("P") == 8:
        return True
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    is_wow64 = getattr(kernel32, "IsWow64Process", None)
    if is_wow64 is None:  # Windows older than XP SP2: 32-bit only
        return False
    kernel32.GetCurrentProcess.restype = ctypes.c_void_p
    is_wow64.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    result = ctypes.c_int(0)
    if not is_wow64(kernel32.GetCurrentProcess(), ctypes.byref(result)):
        raise ctypes.WinError(ctypes.get_last_error())
    return result.value != 0


def daemon_path(sdk_folder):
    """The daemon whose bitness is Windows' own, not this Python's: on 64-bit Windows the x64 daemon, which
    reaches a terminal registered for 64-bit processes only (the x86 daemon would fail there with 0x80004002,
    E_NOINTERFACE). Either daemon serves clients of both bitnesses; pass bin\\x86\\QXPilotSt.exe yourself only
    when the terminal is registered for 32-bit processes alone."""
    return os.path.join(sdk_folder, "bin", "x64" if windows_is_64bit() else "x86", "QXPilotSt.exe")
