#!/usr/bin/env python3
"""B1: pilots through QXBridge.exe beside direct PilotQuodrix calls, against the daemon and the simulator under
Wine. Prints ROW lines for scripts/bench.sh (id, case, measured, baseline, ratio, target, verdict).

  bridge-bench.py BUILD_DIR

  direct     qxbench_pilot_rate.exe: back-to-back PilotQuodrix calls from one Windows program
  1 client   one HTTP client, one kept-alive connection, each POST /pilot waiting for its answer
  new conn   one HTTP client, a new connection for every pilot
  8 clients  eight clients at once: answered pilots a second, "sent" and "replaced" (409) among them
"""
import concurrent.futures
import http.client
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from bridgerun import BridgeRun, isin  # noqa: E402



def row(case, measured, baseline, ratio):
    print(f"ROW\tB1\t{case}\t{measured}\t{baseline}\t{ratio:.2f}\t-\t-", flush=True)


def main():
    with BridgeRun(sys.argv[1], "bridge-bench") as run:
        first = isin("FR000012027")
        run.pilot(first)
        if not run.wait_for_value(f"ISIN={first}.PA", 90):
            print("NOTE\tB1: the first pilot did not reach the simulator; figures not taken")
            return 1

        code, out = run.wine(run.program("qxbench_pilot_rate.exe"), "2000", name="direct")
        fields = out.split()
        direct = float(fields[fields.index("RATE") + 1]) if "RATE" in fields else 0.0
        if code != 0 or direct <= 0:
            print(f"NOTE\tB1: qxbench_pilot_rate failed: {code} {out.strip()}")
            return 1
        baseline = f"direct {direct:.0f}/s"
        row("PilotQuodrix from a Windows program, back to back (2000 calls)", f"{direct:.0f}/s", "-", 1.0)

        n = 2000
        connection = http.client.HTTPConnection("127.0.0.1", run.port, timeout=60)
        start = time.perf_counter()
        sent = sum(1 for i in range(n) if run.pilot(isin(f"FR6{i:08d}"), connection=connection)[0] == 200)
        rate = n / (time.perf_counter() - start)
        connection.close()
        row(f"through QXBridge, 1 client, kept-alive connection ({n} pilots, {sent} sent)", f"{rate:.0f}/s", baseline,
            rate / direct)

        n = 500
        start = time.perf_counter()
        sent = sum(1 for i in range(n) if run.pilot(isin(f"FR5{i:08d}"))[0] == 200)
        rate = n / (time.perf_counter() - start)
        row(f"through QXBridge, 1 client, a connection per pilot ({n} pilots, {sent} sent)", f"{rate:.0f}/s",
            baseline, rate / direct)

        n = 4000
        local = __import__("threading").local()

        def one(i):
            if not hasattr(local, "connection"):
                local.connection = http.client.HTTPConnection("127.0.0.1", run.port, timeout=60)
            return run.pilot(isin(f"FR4{i:08d}"), connection=local.connection)[0]

        start = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            statuses = list(pool.map(one, range(n)))
        rate = n / (time.perf_counter() - start)
        row(f"through QXBridge, 8 clients at once ({n} pilots: {statuses.count(200)} sent, {statuses.count(409)} "
            f"replaced, {n - statuses.count(200) - statuses.count(409)} other)", f"{rate:.0f}/s answered", baseline,
            rate / direct)
        print("NOTE\tB1: a pilot through the bridge is an HTTP request from a Linux client to the Windows listener "
              "under Wine, JSON read, instrument mapped, then the same PilotQuodrix call; 409 = replaced by a later "
              "pilot before it was handed to the daemon (of a burst, only the latest is piloted)", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
