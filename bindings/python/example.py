"""A session from Python, run from the unzipped kit:  python bindings\\python\\example.py [LOG_DIR]
(LOG_DIR: default the TEMP folder). Without a terminal, register the simulator first:
tools\\Velo.exe /RegServer --journal C:\\Temp\\velo.journal"""
import ctypes
import datetime
import os
import sys
import tempfile

import iqxpilotst

# This file lies in <sdk>\bindings\python.
SDK = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main(log_dir):
    qx = iqxpilotst.load(SDK)

    def check(name, rc):
        if rc != iqxpilotst.IQXP_OK:
            thread_error = ctypes.get_last_error()  # first: any later call may overwrite it
            error = qx.GetSystemLastError() & 0xFFFFFFFF
            raise RuntimeError(f"{name} returned {rc} (library's system error {error}: {ctypes.FormatError(error)}; "
                               f"thread's {thread_error}: {ctypes.FormatError(thread_error)})")

    # A full path: a bare name is looked for in the Windows folder.
    config = os.path.join(SDK, "examples", "desk.dat")
    # 0 also when a daemon already serves this session. The daemon reads its log folder up to the first blank:
    # quote it.
    check("StartDaemon_Utf8", qx.StartDaemon_Utf8(iqxpilotst.daemon_path(SDK).encode("utf-8"), 0,
                                                   f'"{log_dir}"'.encode("utf-8")))
    try:
        check("StartQuodrix_Utf8", qx.StartQuodrix_Utf8(b"127.0.0.1", 7001, config.encode("utf-8")))
        # The module names the terminal's window group; the daemon creates it, and its Vista and Chart windows,
        # if missing.
        check("AddPilotingModule", qx.AddPilotingModule(b"PythonDesk", b"Vista"))
        check("AddPilotingModule", qx.AddPilotingModule(b"PythonDesk", b"Chart"))
        # Place 25, market 1: desk.dat's [Extension_Paris] rule, by ISIN; to every window of the kinds the module
        # registered.
        check("PilotQuodrix", qx.PilotQuodrix(25, 7, 1, 0, b"ABC", None, b"G1", b"XS0000000017", b"EUR", None, None))
        # Another share, to the group's Chart windows only: the Vista window keeps the first one.
        check("PilotQuodrixWindows", qx.PilotQuodrixWindows(b"Chart", 25, 7, 1, 0, b"TTE", None, b"G1", b"FR0000120271",
                                                            b"EUR", None, None))
    finally:
        check("StopDaemon", qx.StopDaemon())
    # 0 means the daemon had each request; whether the value reached a window is in its log.
    log = os.path.join(log_dir, f"qxpilotst_{datetime.date.today():%Y%m%d}.log")
    print("Sent ISIN=XS0000000017.PA to the windows of group PythonDesk, then ISIN=FR0000120271.PA to its Chart window.")
    print(f'Daemon log: {log}: one line "Value sent to quodrix : [ISIN=XS0000000017.PA]" per window reached.')
    print("With the simulator, its journal shows IVistaWindow.Pilot ... value=ISIN=XS0000000017.PA.")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else tempfile.gettempdir())
