#!/usr/bin/env python3
"""QXBridge.exe as a desk runs it: under Wine, with the daemon it starts and the terminal simulator (Velo.exe,
registered with a journal), driven over real loopback HTTP from this Linux process.

  listener-test.py BUILD_DIR

What it checks, in order:
  start      another user's program holds [::1] at the bridge's port: the bridge starts all the same; the token
             file appears once it serves, and the log is readable by its owner only; a second bridge on the port
             is refused (exit 3) and leaves the token file alone; GET / serves the adapter page with the token
             written in, framed only by the bridge itself and cut off from any opener the bridge does not know
  localhost  "localhost" (where browsers try [::1] first, which that program serves) is never the bridge: its
             Host, Origin and Referer are refused or cut off
  pilot      a ViewQuote for an ISIN on XPAR answers "sent" and reaches the simulator's windows
  hostile    each hostile request is refused with its status and reason, and the bridge keeps serving
  slow       a client sending a byte a second is cut off long before its request is whole
  idle       100 idle connections do not stop a pilot; the bridge closes them itself
  limit      connections past the limit are answered 429
  burst      1,000 pilots from 32 clients at once: each answered "sent" or "refused" (409, replaced)
  restart    the daemon stopped behind the bridge's back: the next pilot starts it again and is sent
  stalled    a daemon that does not answer: the listener still serves; the pilot under way is answered 504 and
             its connection closed, one behind it is replaced (409), the latest is withdrawn (504) and never
             sent; when the daemon answers at last, nothing reaches the closed connection, and a page and a
             pilot after it get their own answers
  whole      nothing refused reached the simulator; the bridge's and the daemon's logs hold whole lines only
  stop       QXBridge.exe --stop ends it (exit 0) and removes the token file
  faulty     a bridge whose configuration has a problem serves, and refuses each pilot (503) naming the problem;
             the token file of an earlier run is removed first; a log file another account put in its LogDir is
             left untouched and the bridge logs in the user's own folder instead
  held       a port another program holds: the bridge exits 4 naming what the system says of the holder, and
             removes the token file an earlier run left
  logon      --start-at-logon writes the user's Run value for this bridge and configuration;
             --no-start-at-logon removes it
Everything started is stopped at the end, also on failure.
"""
import concurrent.futures
import http.client
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from bridgerun import BridgeRun, Checks, free_port, isin, pilot_body  # noqa: E402

check = Checks()


PORT = 0  # the run's port, set once it is chosen


def raw(data, read_timeout=30):
    """Sends bytes as they are; returns the status of the answer (0 when the connection closed without one)."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=read_timeout) as s:
        try:
            s.sendall(data)
        except OSError:
            pass  # the bridge may refuse and close before it has read everything
        answer = b""
        try:
            while b"\r\n" not in answer:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        except OSError:
            pass
    m = re.match(rb"HTTP/1\.[01] (\d{3})", answer)
    return int(m.group(1)) if m else 0


def read_response(s, timeout=60):
    """One HTTP response from a raw socket: (status, headers in lower case, body); status 0 when the connection
    closed first."""
    s.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            return 0, {}, data
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, v in (line.split(":", 1) for line in lines[1:] if ":" in line)}
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = s.recv(4096)
        if not chunk:
            break
        body += chunk
    m = re.match(r"HTTP/1\.[01] (\d{3})", lines[0])
    return (int(m.group(1)) if m else 0), headers, body


def rest_of(s, timeout=30):
    """Whatever a socket still receives until the other end closes it (or the time-out, in a failing run)."""
    s.settimeout(timeout)
    data = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return data
            data += chunk
    except OSError:
        return data


def main():
    stalled = []  # the stalled daemon while it runs: released at the end whatever happens
    global PORT
    # Another user's program on [::1] at the port the bridge is about to take: browsers try it first for
    # "localhost". Linux sockets are what Wine's are, so this holds it as such a program would.
    port = free_port()
    neighbour = socket.socket(socket.AF_INET6)
    try:
        neighbour.bind(("::1", port))
        neighbour.listen(8)
    except OSError as e:
        print(f"note: no IPv6 loopback here ({e}): the neighbour on [::1] is left out")
        neighbour.close()
        neighbour = None
    try:
        with BridgeRun(sys.argv[1], "bridge-listener-test", port=port) as run:
            PORT = run.port
            try:
                scenario(run, stalled)
            finally:
                for process in stalled:
                    run.wine(run.program("qx_stalled_daemon.exe"), "--release", name="release-final")
                    process.wait(60)
    finally:
        if neighbour:
            neighbour.close()
    sys.exit(check.report())


def scenario(run, stalled_processes):
    token = run.token
    check(re.fullmatch(r"[0-9a-f]{64}", token) is not None, "the token is 64 hex digits")
    log = run.log()
    check(re.search(r"AddPilotingModule\(\"Charts\", \"Chart\"\) answered 0", log) is not None,
          "the bridge registered the configuration's modules before it served")
    # Wine turns an access list that names the user alone into a Unix mode without the "other" bits (its group
    # bits follow the owner's); one that lets everyone read keeps them.
    for name in (os.path.basename(run.log_path), os.path.basename(run.token_file)):
        mode = os.stat(os.path.join(run.work, name)).st_mode & 0o777
        check(mode & 0o007 == 0, f"{name} is readable by its owner only (mode {mode:o})")
    # Same session, same port: that bridge's token file is not this one's to remove.
    code, out = run.wine(*run.bridge_arguments(), timeout=60, name="second")
    check(code == 3 and "another QXBridge" in out, f"a second bridge on the port is refused with 3 ({code}: {out.strip()})")
    check(os.path.exists(run.token_file) and open(run.token_file).read().strip() == token,
          "the refused bridge leaves the serving bridge's token file alone")
    status, page, headers = run.request("GET", "/")
    check(status == 200 and token.encode() in page and b"__QXPILOT_SETTINGS__" not in page,
          "GET / serves the adapter page with the token written in")
    check(headers.get("Cache-Control") == "no-store", "the page is not to be cached")
    check(headers.get("Content-Security-Policy") == f"frame-ancestors 'self' http://127.0.0.1:{PORT}",
          f"only the bridge's own page may frame it ({headers.get('Content-Security-Policy')})")
    check(headers.get("Cross-Origin-Opener-Policy") == "same-origin",
          "a page asked for without Sec-Fetch headers or a Referer is cut off from any opener")
    navigation = {"Sec-Fetch-Dest": "document"}
    _, _, opened = run.request("GET", "/", headers=dict(navigation, **{"Sec-Fetch-Site": "cross-site",
                                                                       "Referer": "https://evil.example/"}))
    check(opened.get("Cross-Origin-Opener-Policy") == "same-origin", "a page opened by another site is cut off from it")
    _, _, bare = run.request("GET", "/", headers={"Referer": "https://evil.example/"})
    check(bare.get("Cross-Origin-Opener-Policy") == "same-origin",
          "so is one opened by another site through a browser that sends no Sec-Fetch headers")
    _, _, reloaded = run.request("GET", "/", headers=dict(navigation, **{"Sec-Fetch-Site": "same-origin",
                                                                         "Referer": f"http://127.0.0.1:{PORT}/"}))
    check("Cross-Origin-Opener-Policy" not in reloaded, "the page reloaded by itself keeps its window")

    # ---- localhost: served by whoever holds [::1], never the bridge's own
    for name, headers_sent, path in [
            ("Host localhost", {"Host": f"localhost:{PORT}"}, "/"),
            ("Host localhost on a pilot", {"Host": f"localhost:{PORT}", "X-QXPilot-Token": token,
                                           "Content-Type": "application/json"}, "/pilot"),
            ("Origin http://localhost", {"Origin": f"http://localhost:{PORT}", "X-QXPilot-Token": token,
                                         "Content-Type": "application/json"}, "/pilot")]:
        code_sent = isin("FR600000000")
        status, body, _ = run.request("POST" if path == "/pilot" else "GET", path,
                                      pilot_body(code_sent) if path == "/pilot" else None, headers=headers_sent)
        check(status == 403, f"{name}: refused with 403 ({status} {body[:120]!r})")
    _, _, from_localhost = run.request("GET", "/", headers=dict(navigation, **{"Sec-Fetch-Site": "same-site",
                                                                               "Referer": f"http://localhost:{PORT}/"}))
    check(from_localhost.get("Cross-Origin-Opener-Policy") == "same-origin",
          "a page opened from http://localhost is cut off from its opener")

    # ---- pilot
    good = isin("FR000012027")
    status, answer = run.pilot(good)
    check(status == 200 and answer.get("result") == "sent" and answer.get("code") == 0 and
          f'isin="{good}"' in answer.get("request", ""), f"a ViewQuote is sent: {status} {answer}")
    check(run.wait_for_value(f"ISIN={good}.PA"), f"ISIN={good}.PA reaches the simulator's windows")

    # ---- hostile
    never = []  # ISINs of refused requests: none may ever reach the simulator

    def hostile_isin():
        code = isin(f"FR9{len(never):08d}")
        never.append(code)
        return code

    def post(headers, body=None, path="/pilot", method="POST"):
        code = hostile_isin()
        h = {"Host": f"127.0.0.1:{PORT}", "Content-Type": "application/json", "X-QXPilot-Token": token}
        h.update(headers)
        h = {k: v for k, v in h.items() if v is not None}
        payload = pilot_body(code) if body is None else body
        if isinstance(payload, str):
            payload = payload.encode("utf-8")
        lines = [f"{method} {path.format(isin=code)} HTTP/1.1"] + [f"{k}: {v}" for k, v in h.items()]
        lines.append(f"Content-Length: {len(payload)}")
        return raw(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + payload)

    deep = '{"intent":"ViewQuote","context":{"type":"fdc3.instrument","id":{"ISIN":"%s"},"x":%s%s}}'
    cases = [
        ("wrong Host (DNS rebinding)", 403, lambda: post({"Host": f"attacker.example:{PORT}"})),
        ("Host of another port", 403, lambda: post({"Host": f"127.0.0.1:{PORT + 1}"})),
        ("foreign Origin", 403, lambda: post({"Origin": "https://evil.example"})),
        ("Origin null", 403, lambda: post({"Origin": "null"})),
        ("missing token", 401, lambda: post({"X-QXPilot-Token": None})),
        ("wrong token", 403, lambda: post({"X-QXPilot-Token": "0" * 64})),
        ("GET with side effects", 405, lambda: post({}, body="", path="/pilot?isin={isin}&mic=XPAR", method="GET")),
        ("form body", 415, lambda: post({"Content-Type": "application/x-www-form-urlencoded"})),
        ("text/plain body", 415, lambda: post({"Content-Type": "text/plain"})),
        ("oversized body", 413, lambda: post({}, body='{"context":{"name":"' + "a" * 100000 + '"}}')),
        ("deep JSON", 400, lambda: post({}, body=deep % (hostile_isin(), "[" * 40, "]" * 40))),
        ("invalid JSON", 400, lambda: post({}, body='{"intent":"ViewQuote","context":{"type":"fdc3.instrument"')),
        ("invalid UTF-8", 400, lambda: post({}, body=b'{"context":{"type":"fdc3.instrument","name":"\xff\xfe"}}')),
        ("duplicate ISIN keys", 422, lambda: post({}, body='{"context":{"type":"fdc3.instrument","id":{"ISIN":"%s",'
                                                      '"ISIN":"%s"},"market":{"MIC":"XPAR"}}}' % (hostile_isin(), hostile_isin()))),
        ("unknown intent", 422, lambda: post({}, body=pilot_body(hostile_isin(), intent="StartCall"))),
        ("a ticker that names another kind of identifier", 422,
         lambda: post({}, body='{"context":{"type":"fdc3.instrument","id":{"ticker":"ISIN=%s"},"market":{"MIC":"XPAR"}}}'
                               % hostile_isin())),
        ("a key given twice after a nested object closed", 422,
         lambda: post({}, body='{"context":{"type":"fdc3.instrument","id":{"ISIN":"%s"},"id":{"ISIN":"%s"},'
                               '"market":{"MIC":"XPAR"}}}' % (hostile_isin(), hostile_isin()))),
        ("ticker without market", 422, lambda: post({}, body='{"context":{"type":"fdc3.instrument","id":{"ticker":"GLE"}}}')),
        ("huge header", 431, lambda: post({"X-Filler": "a" * 20000})),
        ("unknown path", 404, lambda: post({}, path="/admin")),
        ("header splitting attempt", 400, lambda: raw(b"POST /pilot HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX: a\rInjected: 1\r\n\r\n" % PORT)),
        ("not HTTP", 400, lambda: raw(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\x00" * 64)),
    ]
    statuses = {}
    for name, expected, send in cases:
        got = send()
        statuses[name] = got
        check(got == expected, f"{name}: refused with {expected} (got {got})")
    status, _, _ = run.request("GET", "/")
    check(status == 200, "the bridge serves after the hostile requests")

    # ---- slow client
    slow = b"POST /pilot HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n" % PORT
    sent = 0
    closed = False
    with socket.create_connection(("127.0.0.1", PORT), timeout=5) as s:
        for byte in slow:
            try:
                s.sendall(bytes([byte]))
                sent += 1
                s.settimeout(1.0)
                if s.recv(1) == b"":
                    closed = True
                    break
            except socket.timeout:
                continue
            except OSError:
                closed = True
                break
    check(closed and sent < len(slow), f"a byte-a-second client is cut off after {sent} of its {len(slow)} header bytes")

    # ---- idle connections
    idle = [socket.create_connection(("127.0.0.1", PORT), timeout=60) for _ in range(100)]
    status, answer = run.pilot(isin("FR000013080"))
    check(status == 200 and answer.get("result") == "sent", f"a pilot is sent while 100 idle connections are open ({status})")
    ended = 0
    for s in idle:
        try:
            if s.recv(16) == b"":
                ended += 1
        except OSError:
            ended += 1
        s.close()
    check(ended == 100, f"the bridge closed the idle connections itself ({ended} of 100)")

    # ---- connection limit
    held = [socket.create_connection(("127.0.0.1", PORT), timeout=30) for _ in range(140)]
    busy = 0
    for s in held[128:]:
        try:
            if s.recv(64).startswith(b"HTTP/1.1 429"):
                busy += 1
        except OSError:
            pass
    for s in held:
        s.close()
    check(busy == 12, f"connections past 128 are answered 429 ({busy} of 12)")
    status, _, _ = run.request("GET", "/")
    check(status == 200, "the bridge serves once the connections are let go of")

    # ---- burst
    codes = [isin(f"FR7{i:08d}") for i in range(1000)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=32) as pool:
        results = list(pool.map(lambda c: (c, *run.pilot(c)), codes))
    sent_codes = {c for c, st, a in results if st == 200 and a.get("result") == "sent"}
    replaced = {c for c, st, a in results if st == 409 and a.get("result") == "refused" and "replaced" in a.get("reason", "")}
    others = [(c, st, a) for c, st, a in results if c not in sent_codes and c not in replaced]
    check(not others and sent_codes, f"1,000 pilots at once: {len(sent_codes)} sent, {len(replaced)} replaced, "
                                     f"{len(others)} otherwise {others[:3]}")
    never.extend(replaced)
    last = isin("FR000000000")
    status, answer = run.pilot(last)
    check(status == 200 and run.wait_for_value(f"ISIN={last}.PA"), "after the burst, the next pilot reaches the simulator")

    # ---- restart
    code, out = run.wine(run.program("qxpilot.exe"), "stop", name="stop-daemon")
    check(code == 0, f"the daemon is stopped behind the bridge's back ({out.strip()})")
    again = isin("DE000716460")
    status, answer = run.pilot(again, mic="XETR")
    check(status == 200 and answer.get("result") == "sent", f"the next pilot starts the daemon again: {status} {answer}")
    check("running the start sequence again" in run.log(), "the bridge says it started the daemon again")
    check(run.wait_for_value(f"ISINC={again}EUR.DE", 90), f"ISINC={again}EUR.DE reaches the simulator after the restart")

    # ---- stalled daemon
    code, out = run.wine(run.program("qxpilot.exe"), "stop", name="stop-daemon-2")
    check(code == 0, "the daemon is stopped for the stalled one")
    stalled_out = open(os.path.join(run.work, "stalled.out"), "wb")
    stalled = subprocess.Popen(["wine", run.program("qx_stalled_daemon.exe")], env=run.env,
                               stdin=subprocess.DEVNULL, stdout=stalled_out, stderr=subprocess.STDOUT)
    stalled_processes.append(stalled)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and b"ready" not in open(os.path.join(run.work, "stalled.out"), "rb").read():
        time.sleep(0.1)
    order = []
    order_lock = threading.Lock()
    answers = {}

    def stalled_pilot(name, code):
        result = run.pilot(code)
        with order_lock:
            order.append(name)
            answers[name] = result

    held_code, behind_code, latest_code = isin("FR100000000"), isin("FR200000000"), isin("FR300000000")
    never.extend([behind_code, latest_code])
    # The held pilot goes on a kept-alive connection of its own, which this test keeps after its answer.
    held_socket = socket.create_connection(("127.0.0.1", PORT), timeout=60)

    def held_pilot():
        body = pilot_body(held_code).encode()
        held_socket.sendall(f"POST /pilot HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nX-QXPilot-Token: {token}\r\n"
                            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n".encode() + body)
        status, headers, answer = read_response(held_socket)
        try:
            answer = json.loads(answer)
        except ValueError:
            answer = {"unreadable": answer[:200].decode("latin-1")}
        with order_lock:
            order.append("held")
            answers["held"] = (status, answer)
            answers["held-headers"] = headers

    t_held = threading.Thread(target=held_pilot)
    t_held.start()
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and b"stalled\n" not in open(os.path.join(run.work, "stalled.out"), "rb").read().replace(b"\r", b""):
        time.sleep(0.05)
    status, _, _ = run.request("GET", "/", timeout=30)
    with order_lock:
        order.append("page")
    check(status == 200, "the page is served while the daemon does not answer")
    t_behind = threading.Thread(target=stalled_pilot, args=("behind", behind_code))
    t_behind.start()
    time.sleep(0.5)  # lets "behind" be handed over first: its answer is checked, not this pause
    t_latest = threading.Thread(target=stalled_pilot, args=("latest", latest_code))
    t_latest.start()
    for t in (t_held, t_behind, t_latest):
        t.join(60)
    check(order and order[0] == "page", f"the listener answered while the daemon stalled (order {order})")
    st, a = answers.get("held", (0, {}))
    check(st == 504 and "may still reach" in a.get("reason", ""), f"the pilot under way is answered 504: {st} {a}")
    check(answers.get("held-headers", {}).get("connection", "").lower() == "close",
          f"and its connection is closed after that answer ({answers.get('held-headers')})")
    st, a = answers.get("behind", (0, {}))
    check(st == 409 and "replaced" in a.get("reason", ""), f"the pilot behind it is replaced: {st} {a}")
    st, a = answers.get("latest", (0, {}))
    check(st == 504 and "nothing was sent" in a.get("reason", ""), f"the latest is withdrawn: {st} {a}")
    code, _ = run.wine(run.program("qx_stalled_daemon.exe"), "--release", name="release")
    check(code == 0, "the stalled daemon is let go")
    stalled.wait(60)
    stalled_processes.remove(stalled)
    # The held call returns at last: its answer is for nobody. Once the bridge has taken it (its log says so),
    # the connection that was told 504 carries nothing more, whatever is sent on it: neither a 200 for the held
    # pilot taken as the answer to the next request, nor anything after.
    held_number = re.search(rf"Request (\d+) from [^\r\n]*isin=\"{held_code}\"", run.log())
    check(held_number is not None, "the held pilot is in the log")
    if held_number:
        deadline = time.monotonic() + 60
        taken = re.compile(rf"Request {held_number.group(1)} (sent|was taken after its 504)")
        while time.monotonic() < deadline and not taken.search(run.log()):
            time.sleep(0.1)
        check(taken.search(run.log()) is not None, "the bridge saw the held call return")
    late = []
    for request in (f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n\r\n".encode(),
                    (f"POST /pilot HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nX-QXPilot-Token: {token}\r\n"
                     f"Content-Type: application/json\r\nContent-Length: {len(pilot_body(behind_code))}\r\n\r\n"
                     f"{pilot_body(behind_code)}").encode()):
        try:
            held_socket.sendall(request)
        except OSError:
            pass  # closed: what the bridge should have done
    late.append(rest_of(held_socket))
    held_socket.close()
    check(late == [b""], f"nothing more comes on the connection told 504: {late[0][:160]!r}")
    # A page and a pilot on a connection of their own get their own answers.
    with socket.create_connection(("127.0.0.1", PORT), timeout=60) as fresh:
        fresh.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n\r\n".encode())
        status, _, page = read_response(fresh)
        check(status == 200 and token.encode() in page, f"a page after it is the page ({status} {page[:80]!r})")
    after = isin("FR400000000")
    status, answer = run.pilot(after)
    check(status == 200 and run.wait_for_value(f"ISIN={after}.PA", 90), "with the stalled daemon gone, a pilot is sent again")

    # ---- whole
    values = run.journal_values()
    leaked = sorted({v for v in values for c in never if c in v})
    check(not leaked, f"nothing refused reached the simulator ({len(never)} refused values; leaked: {leaked[:5]})")
    log = run.log()
    stamp = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [\x20-\x7e]*$")
    bad = [line for line in log.split("\r\n")[:-1] if not stamp.match(line)]
    check(not bad, f"every line of the bridge's log is whole and printable ({len(log.splitlines())} lines; bad: {bad[:3]})")
    for status in (400, 401, 403, 404, 405, 408, 409, 413, 415, 422, 429, 431, 504):
        check(re.search(rf"Refused[^\r\n]*: {status} ", log) is not None, f"the log has a refusal line for {status}")
    daemon_logs = [f for f in os.listdir(run.work) if f.lower().startswith("qxpilotst") and f.endswith(".log")]
    daemon_text = b"".join(open(os.path.join(run.work, f), "rb").read() for f in daemon_logs)
    check(daemon_logs and b"evil" not in daemon_text and b"Injected" not in daemon_text and
          all(b < 0x80 and (b >= 0x20 or b in b"\t\r\n") for b in daemon_text),
          f"the daemon's log holds no request text and only printable lines ({len(daemon_text)} bytes)")

    # ---- stop
    code, out, exit_code = run.stop_bridge()
    check(code == 0, f"QXBridge.exe --stop ends the bridge ({out.strip()})")
    check(exit_code == 0, f"the bridge exits with 0 ({exit_code})")
    check(not os.path.exists(run.token_file), "the token file is removed")

    # ---- a configuration with a problem: the bridge serves, and refuses every pilot with the first problem
    faulty = os.path.join(run.work, "faulty.ini")
    with open(run.config, encoding="utf-8") as f:
        text = f.read()
    with open(faulty, "w", encoding="utf-8") as f:
        f.write(text.replace("[Defaults]\n", "[Defaults]\nCurrency=EURO\n", 1))
    faulty_port = free_port()
    faulty_token = os.path.join(run.work, "faulty.token")
    # What a bridge that crashed leaves: a token file that no longer opens anything.
    with open(faulty_token, "w") as f:
        f.write("0" * 64 + "\n")
    # A log file another account put where this bridge logs: it must neither write into it nor lose its lines.
    planted = os.path.join(run.work, f"QXBridge-{faulty_port}.log")
    planted_text = b"planted by someone else\r\n"
    with open(planted, "wb") as f:
        f.write(planted_text)
    other_owner = os.geteuid() == 0
    if other_owner:
        os.chown(planted, 12345, 12345)  # Wine names such a file's owner another account (S-1-5-7)
    else:
        print("note: not root: the planted log keeps this user as its owner and is used")
    with open(os.path.join(run.work, "faulty-bridge.out"), "wb") as out:
        faulty_bridge = subprocess.Popen(["wine", run.program("QXBridge.exe"), "--config", run.winpath(faulty), "--port",
                                          str(faulty_port), "--token-file", run.winpath(faulty_token)],
                                         env=run.env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    try:
        def serves():
            try:
                return open(faulty_token).read().strip() not in ("", "0" * 64)
            except OSError:
                return False
        deadline = time.monotonic() + 90
        while not serves() and time.monotonic() < deadline and faulty_bridge.poll() is None:
            time.sleep(0.1)
        check(serves(), "a bridge whose configuration has a problem still serves")
        if serves():
            faulty_isin = isin("FR800000000")
            never.append(faulty_isin)
            connection = http.client.HTTPConnection("127.0.0.1", faulty_port, timeout=60)
            connection.request("POST", "/pilot", body=pilot_body(faulty_isin), headers={
                "Content-Type": "application/json", "X-QXPilot-Token": open(faulty_token).read().strip()})
            response = connection.getresponse()
            answer = json.loads(response.read())
            connection.close()
            check(response.status == 503 and "problem(s), the first on line" in answer.get("reason", "") and
                  "Currency" in answer.get("reason", ""), f"its pilots are refused with the problem: {response.status} {answer}")
    finally:
        code, out = run.wine(run.program("QXBridge.exe"), "--stop", "--port", str(faulty_port), name="stop-faulty")
        check(code == 0 and faulty_bridge.wait(30) == 0, f"that bridge stops too ({out.strip()})")
    check(not any(isin("FR800000000") in v for v in run.journal_values()), "nothing of it reached the simulator")
    said = open(os.path.join(run.work, "faulty-bridge.out"), "rb").read().decode("utf-8", "replace")
    if other_owner:
        check(open(planted, "rb").read() == planted_text, "the log another account planted is left untouched")
        check("is not used: another account" in said and "logging to" in said,
              f"the bridge says it logs in the user's own folder instead ({said.strip()[:300]})")
        own_log = run.wine_local_app_data(f"QXBridge-{faulty_port}.log")
        own_text = open(own_log, "rb").read().decode("utf-8", "replace") if os.path.exists(own_log) else ""
        check("Logging here: " in own_text and "Removed the token file of an earlier run" in own_text,
              f"its log there says why, and that it removed the earlier run's token file ({own_log})")
        if os.path.exists(own_log):
            os.remove(own_log)
    else:
        check("Removed the token file of an earlier run" in open(planted, "rb").read().decode("utf-8", "replace"),
              "the bridge says it removed the earlier run's token file")

    # ---- a port someone else holds: a loud failure, and no token file left behind
    held_port = free_port()
    held_token = os.path.join(run.work, "held.token")
    with open(held_token, "w") as f:
        f.write("0" * 64 + "\n")
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", held_port))
        holder.listen(1)
        code, out = run.wine(run.program("QXBridge.exe"), "--config", run.winpath(run.config), "--port",
                             str(held_port), "--token-file", run.winpath(held_token), timeout=120, name="held")
    check(code == 4, f"a bridge whose port another program holds exits with 4 ({code})")
    check(f"cannot listen on 127.0.0.1:{held_port}" in out and "names no process holding it" in out,
          f"it says so on its error stream, with what the system says of the holder ({out.strip()[:300]})")
    held_log = os.path.join(run.work, f"QXBridge-{held_port}.log")
    held_text = open(held_log, "rb").read().decode("utf-8", "replace") if os.path.exists(held_log) else ""
    check(re.search(rf"Not started: cannot listen on 127\.0\.0\.1:{held_port}[^\r\n]*names no process", held_text),
          "and in its log")
    check(not os.path.exists(held_token), "the token file an earlier run left is gone: no script takes it for a bridge")

    # ---- start at logon
    run_key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
    code, out = run.wine(run.program("QXBridge.exe"), "--start-at-logon", "--config", run.winpath(run.config),
                         name="logon-on")
    check(code == 0, f"--start-at-logon is taken ({out.strip()})")
    code, out = run.wine("reg", "query", run_key, "/v", "QXPilot Bridge", name="logon-query")
    expected = f'"{run.winpath(run.program("QXBridge.exe"))}" --config "{run.winpath(run.config)}"'
    check(code == 0 and expected.lower() in out.lower(), f"the Run value starts this bridge with its configuration ({out.strip()})")
    code, out = run.wine(run.program("QXBridge.exe"), "--no-start-at-logon", name="logon-off")
    check(code == 0 and "no longer" in out, f"--no-start-at-logon removes it ({out.strip()})")
    code, out = run.wine("reg", "query", run_key, "/v", "QXPilot Bridge", name="logon-query-2")
    check(code != 0, "the Run value is gone")
    code, out = run.wine(run.program("QXBridge.exe"), "--no-start-at-logon", name="logon-off-2")
    check(code == 0 and "was not" in out, f"removing it twice is no error ({out.strip()})")


if __name__ == "__main__":
    main()
