#!/usr/bin/env python3
"""The kit's QXBridge.exe as a desk first runs it: the unzipped bin/<arch> programs, the kit's simulator, the
kit's examples/bridge.ini with this machine's paths. A ViewQuote and a ViewChart must be sent and reach the
simulator's windows, and --stop must end the bridge. Exit 0 when all holds.

  kit-bridge.py BUILD_DIR WORK_NAME PORT PROGRAMS VELO EXAMPLES      (PORT 0: a free one)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from bridgerun import BridgeRun, isin  # noqa: E402


def main():
    build, name, port, programs, velo, examples = sys.argv[1:7]
    failures = 0
    with BridgeRun(build, name, int(port) or None, programs=programs, velo=velo, examples=examples) as run:
        for intent, code in (("ViewQuote", isin("FR000012027")), ("ViewChart", isin("FR000013080"))):
            status, answer = run.pilot(code, intent=intent)
            reached = status == 200 and run.wait_for_value(f"ISIN={code}.PA", 90)
            print(f"{'ok  ' if reached else 'FAIL'} kit QXBridge: {intent} {code}: {status} {answer.get('result')}"
                  f"{'' if reached else ' ' + str(answer)}; in the journal: {reached}")
            failures += not reached
        code, out, exit_code = run.stop_bridge()
        stopped = code == 0 and exit_code == 0
        print(f"{'ok  ' if stopped else 'FAIL'} kit QXBridge --stop: {code} {out.strip()}; the bridge exited {exit_code}")
        failures += not stopped
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
