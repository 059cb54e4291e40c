#!/usr/bin/env python3
"""Intents move their own windows: QXBridge.exe under Wine, with the daemon it starts and the terminal simulator
holding one group with Vista, Chart and News windows (the bridge's module registers those and FullQuote).

  intents-test.py BUILD_DIR

What it checks, in order:
  page       the adapter page lists the intents the configuration routes (the defaults here)
  ViewChart  answered "sent" naming ["Chart"], through PilotQuodrixWindows; the value reaches the chart only
  ViewQuote  ["Vista","FullQuote"]: the Vista and full-quote windows only
  broadcast  a context broadcast on a channel (no intent): every window, through PilotQuodrix
  together   a ViewQuote and a ViewChart sent at once: both answered "sent", each value in its own windows only
  unknown    an intent the bridge does not route: 422 "unknown-intent", nothing reaches the terminal
  old        a daemon older than the pilot for chosen windows (a stand-in answering 0): a ViewChart is refused
             with 503 "daemon-too-old" naming code 109, a broadcast still goes through PilotQuodrix; the log says
             what to do
"What reached which window" is read once the value has reached the windows it is meant for and a later value
has reached every window: the daemon works through its requests in order, so nothing of an earlier one can
still come.
Everything started is stopped at the end, also on failure.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from bridgerun import BridgeRun, Checks, isin, pilot_body  # noqa: E402

check = Checks()
ALL = {"IVistaWindow", "IFullQuoteWindow", "IChartWindow", "INewsWindow"}


def value_of(code):
    return f"ISIN={code}.PA"  # desk.dat: Paris shares by ISIN, extension .PA


def post(run, body):
    status, data, _ = run.request("POST", "/pilot", body, token=run.token)
    try:
        return status, json.loads(data)
    except ValueError:
        return status, {"unreadable": data[:200].decode("latin-1")}


def wait_for_kinds(run, code, kinds, seconds=90):
    """Waits until the value of `code` has reached at least the windows of `kinds`; whether it did."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not kinds <= run.kinds_reached(value_of(code)):
        time.sleep(0.1)
    return kinds <= run.kinds_reached(value_of(code))


FENCES = []


def fence(run):
    """Sends a broadcast and waits until its value has reached every window: whatever was asked before it has
    then been done."""
    code = isin(f"FR7{len(FENCES):08d}")
    FENCES.append(code)
    status, _ = post(run, pilot_body(code, intent=None, channel="fdc3.channel.1"))
    return status == 200 and wait_for_kinds(run, code, ALL)


def main():
    with BridgeRun(sys.argv[1], "bridge-intents-test", velo_options=["--group", "Desk=Vista,Chart,News"],
                   modules=["Desk=Vista,FullQuote,Chart,News"]) as run:
        scenario(run)
    sys.exit(check.report())


def scenario(run):
    # ---- page
    status, page, _ = run.request("GET", "/")
    settings = re.search(rb'"intents":(\[[^\]]*\])', page)
    check(status == 200 and settings is not None and json.loads(settings.group(1)) ==
          ["ViewQuote", "ViewChart", "ViewNews", "ViewInstrument", "qxpilot.ViewOrderBook", "qxpilot.ViewTimeAndSales"],
          f"the page lists the routed intents ({settings.group(1) if settings else None})")

    # ---- one intent at a time: [intent, windows answered, call, kinds reached]
    cases = [
        ("ViewChart", ["Chart"], 'PilotQuodrixWindows(windowKinds="Chart", ', {"IChartWindow"}),
        ("ViewQuote", ["Vista", "FullQuote"], 'PilotQuodrixWindows(windowKinds="Vista,FullQuote", ',
         {"IVistaWindow", "IFullQuoteWindow"}),
        ("ViewNews", ["News"], 'PilotQuodrixWindows(windowKinds="News", ', {"INewsWindow"}),
        ("ViewInstrument", ["All"], "PilotQuodrix(", ALL),
        (None, ["All"], "PilotQuodrix(", ALL),
    ]
    for n, (intent, windows, call, kinds) in enumerate(cases):
        name = intent or "a channel broadcast"
        code = isin(f"FR10000000{n}")
        status, answer = post(run, pilot_body(code, intent=intent, channel=None if intent else "fdc3.channel.1"))
        check(status == 200 and answer.get("result") == "sent" and answer.get("windows") == windows and
              answer.get("intent") == intent and answer.get("request", "").startswith(call),
              f"{name}: sent, naming {windows} and {call}...: {status} {answer}")
        check(wait_for_kinds(run, code, kinds), f"{name}: the value reached {sorted(kinds)}")
        check(fence(run), f"{name}: a later broadcast reached every window")
        reached = run.kinds_reached(value_of(code))
        check(reached == kinds, f"{name}: the value reached {sorted(kinds)} only ({sorted(reached)})")
        check(re.search(rf"Request \d+ from [^\r\n]*: {re.escape(intent or 'broadcast on')}[^\r\n]* -> "
                        rf"{re.escape(call)}[^\r\n]*isin=\"{code}\"", run.log()) is not None,
              f"{name}: the log names the intent and the call")

    # ---- two intents at once
    quote, chart = isin("FR200000000"), isin("FR300000000")
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        futures = [pool.submit(post, run, pilot_body(quote, intent="ViewQuote")),
                   pool.submit(post, run, pilot_body(chart, intent="ViewChart"))]
        (quote_status, quote_answer), (chart_status, chart_answer) = [f.result() for f in futures]
    check(quote_status == 200 and quote_answer.get("windows") == ["Vista", "FullQuote"],
          f"the ViewQuote of the pair is sent ({quote_status} {quote_answer})")
    check(chart_status == 200 and chart_answer.get("windows") == ["Chart"],
          f"the ViewChart of the pair is sent, not replaced ({chart_status} {chart_answer})")
    check(wait_for_kinds(run, quote, {"IVistaWindow", "IFullQuoteWindow"}) and
          wait_for_kinds(run, chart, {"IChartWindow"}), "each value of the pair reached its windows")
    check(fence(run), "a later broadcast reached every window")
    check(run.kinds_reached(value_of(quote)) == {"IVistaWindow", "IFullQuoteWindow"},
          f"the pair's quote reached the quote windows only ({sorted(run.kinds_reached(value_of(quote)))})")
    check(run.kinds_reached(value_of(chart)) == {"IChartWindow"},
          f"the pair's chart reached the chart only ({sorted(run.kinds_reached(value_of(chart)))})")

    # ---- an intent the bridge does not route
    never = isin("FR400000000")
    status, answer = post(run, pilot_body(never, intent="StartCall"))
    check(status == 422 and answer.get("refusal") == "unknown-intent" and
          "is not one this bridge handles (the default intents are ViewQuote" in answer.get("reason", ""),
          f"an intent that is not routed is refused: {status} {answer}")
    check(fence(run) and not run.kinds_reached(value_of(never)), "and nothing of it reached the terminal")

    # ---- a daemon too old for chosen windows
    code, out = run.wine(run.program("qxpilot.exe"), "stop", name="stop-daemon")
    check(code == 0, f"the daemon is stopped ({out.strip()})")
    old_out = os.path.join(run.work, "old.out")
    with open(old_out, "wb") as out_file:
        old = subprocess.Popen(["wine", run.program("qx_stalled_daemon.exe"), "--old"], env=run.env,
                               stdin=subprocess.DEVNULL, stdout=out_file, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and b"ready" not in open(old_out, "rb").read():
            time.sleep(0.1)
        status, answer = post(run, pilot_body(isin("FR500000000"), intent="ViewChart"))
        check(status == 503 and answer.get("refusal") == "daemon-too-old" and
              "PilotQuodrixWindows answered 109 (the daemon serving the session is older" in answer.get("reason", ""),
              f"a ViewChart to a daemon too old is refused, saying so: {status} {answer}")
        status, answer = post(run, pilot_body(isin("FR600000000"), intent=None, channel="fdc3.channel.1"))
        check(status == 200 and answer.get("request", "").startswith("PilotQuodrix("),
              f"a broadcast still goes to it, through PilotQuodrix: {status} {answer}")
        check("does not know the request for chosen windows (code 109" in run.log(),
              "the bridge's log says the daemon is too old and what still pilots")
        said = open(old_out, "rb").read().decode("latin-1").replace("\r", "")
        check("request 5 answered 0\n" in said and "request 3 answered 0\n" in said,
              f"the stand-in was sent code 5, then code 3 ({said.strip()})")
    finally:
        run.wine(run.program("qx_stalled_daemon.exe"), "--release", name="release-old")
        old.wait(60)


if __name__ == "__main__":
    main()
