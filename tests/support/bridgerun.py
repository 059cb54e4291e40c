"""QXBridge.exe under Wine for the Python tests and benchmarks: a work folder, the terminal simulator registered
with a journal, a bridge configuration made from the shipped example, the bridge started and waited for (its
token file), and everything stopped again at the end, also on failure. A BridgeRun that is never entered only
runs Windows programs in the build's prefix (wine, winepath, program; stage_programs copies them first).

The work folder, and the copies of the programs a mapping file makes run, are on the prefix's C: drive: the
bridge and the links refuse a mapping file or a daemon that someone other than the administrators and the user
may change, folders above included, and a clone of the project can be anywhere (CI clones afresh, maybe below
/tmp, which Wine shows as a folder everyone may write: it does not model the sticky bit). On C: only the
prefix's own folders are above them.

    with BridgeRun(build_dir, "bridge-listener-test") as run:   # a free port unless one is given
        status, answer = run.pilot(isin("FR000012027"))
"""
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import time


class Checks:
    """A test's checks, each printed as it is made; report() prints the count and gives the exit status."""

    def __init__(self):
        self.failures = []

    def __call__(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            self.failures.append(what)
        return condition

    def report(self):
        print(f"{len(self.failures)} failure(s)")
        return 1 if self.failures else 0


def isin(prefix):
    """prefix (2 letters and 9 letters or digits) with its check digit."""
    digits = "".join(str(int(c, 36)) for c in prefix)
    total = 0
    for i, d in enumerate(reversed(digits)):
        n = int(d) * (2 if i % 2 == 0 else 1)
        total += n // 10 + n % 10
    return prefix + str((10 - total % 10) % 10)


def pilot_body(code, intent="ViewQuote", mic="XPAR", channel=None):
    body = {"intent": intent, "context": {"type": "fdc3.instrument", "id": {"ISIN": code}, "market": {"MIC": mic}}}
    if channel is not None:
        body["channel"] = channel
    return json.dumps(body)


def free_port():
    """A port that was free a moment ago on 127.0.0.1: a fixed one can be taken by another run on the machine."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wine_c_folder(build, name):
    """The Linux path of C:\\qxtests\\NAME in the build's prefix: a test's own folder, below the prefix's folders
    alone."""
    return os.path.join(os.path.realpath(build), "wineprefix", "drive_c", "qxtests", name)


def make_own_folder(path):
    """Makes `path` (below a prefix's C: drive) and the folders to it, each writable by this user alone, whatever
    the umask: a folder others may write, Wine shows as one that everyone may change."""
    drive = path[:path.index(os.sep + "drive_c" + os.sep) + len(os.sep + "drive_c")]
    os.makedirs(path, exist_ok=True)
    folder = path
    while len(folder) > len(drive):
        os.chmod(folder, 0o755)
        folder = os.path.dirname(folder)


# What a mapping file makes run and what links run: copied beside each other into the test's folder.
STAGED_PROGRAMS = ("QXBridge.exe", "QXPilotSt.exe", "IQXPilotSt.dll", "qxpilot.exe", "QXLinkOpener.exe")


class BridgeRun:
    def __init__(self, build, name, port=None, programs=None, velo=None, examples=None, velo_options=(),
                 modules=None):
        """programs: the folder of QXBridge.exe, QXPilotSt.exe, IQXPilotSt.dll, qxpilot.exe and QXLinkOpener.exe
        (the build tree's bin by default, or an unzipped kit's bin/<arch>), run from their copies in the work
        folder's bin; velo: the simulator; examples: bridge.ini and desk.dat; velo_options: more options of the
        simulator's registration (its groups: "--group", "Desk=Vista,Chart"); modules: the lines of [Modules]
        in place of the example's."""
        self.build = os.path.realpath(build)
        self.source_bin = os.path.realpath(programs) if programs else os.path.join(self.build, "bin")
        self.velo = os.path.realpath(velo) if velo else os.path.join(self.source_bin, "Velo.exe")
        self.examples = os.path.realpath(examples) if examples else os.path.join(self.source_bin, "examples")
        self.work = wine_c_folder(self.build, name)
        self.bin = os.path.join(self.work, "bin")
        self.port = port or free_port()
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.build, "wineprefix"),
                        WINEDEBUG=os.environ.get("WINEDEBUG", "-all"),
                        WINEDLLOVERRIDES=os.environ.get("WINEDLLOVERRIDES", "mscoree,mshtml="))
        self.journal = os.path.join(self.work, "velo.journal")
        self.token_file = os.path.join(self.work, "bridge.token")
        self.config = os.path.join(self.work, "bridge.ini")
        self.log_path = os.path.join(self.work, f"QXBridge-{self.port}.log")
        self.token = None
        self.bridge = None
        self._registered = False
        self.velo_options = list(velo_options)
        self.modules = modules

    # ---- Wine
    def winpath(self, path):
        return subprocess.run(["winepath", "-w", path], env=self.env, capture_output=True, text=True,
                              check=True).stdout.strip()

    def wine(self, *args, timeout=120, name="wine"):
        """Runs a Windows program to its end; (exit code, output). Output goes to a file, never a pipe: a daemon
        started by the program inherits its descriptors under Wine, and a pipe reader would wait for its end."""
        out = os.path.join(self.work, name + ".out")
        with open(out, "wb") as f:
            code = subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL, stdout=f,
                                  stderr=subprocess.STDOUT, timeout=timeout).returncode
        with open(out, "rb") as f:
            return code, f.read().decode("utf-8", "replace")

    def stage_programs(self):
        """Copies the programs into the work folder's bin (made fresh), where they run from."""
        shutil.rmtree(self.bin, ignore_errors=True)
        make_own_folder(self.bin)
        for name in STAGED_PROGRAMS:
            if os.path.exists(os.path.join(self.source_bin, name)):
                shutil.copyfile(os.path.join(self.source_bin, name), os.path.join(self.bin, name))

    def program(self, name):
        """A staged program's copy, else the program in the build's (or kit's) own folder (test helpers)."""
        staged = os.path.join(self.bin, name)
        return staged if name in STAGED_PROGRAMS and os.path.exists(staged) else os.path.join(self.source_bin, name)

    def wine_local_app_data(self, name):
        """The Linux path of %LOCALAPPDATA%\\QXPilot\\name in the prefix: where the bridge keeps its own files."""
        code, out = self.wine("cmd", "/c", "echo %LOCALAPPDATA%", name="localappdata")
        folder = subprocess.run(["winepath", "-u", out.strip().splitlines()[-1].strip()], env=self.env,
                                capture_output=True, text=True, check=True).stdout.strip()
        return os.path.join(folder, "QXPilot", name)

    # ---- setup
    def __enter__(self):
        subprocess.run(["rm", "-rf", self.work], check=True)
        make_own_folder(self.work)
        self.stage_programs()
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        # Each run starts without a daemon or a terminal: a daemon left running would keep its own configuration
        # and log, a simulator its own journal.
        self.wine(self.program("qxpilot.exe"), "stop", name="stop-daemon-first")
        self.wine(self.velo, "--signal", "quit", timeout=30, name="velo-quit-first")
        code, out = self.wine(self.velo, "/RegServer", "--journal", self.winpath(self.journal), *self.velo_options,
                              name="velo-reg")
        if code != 0:
            raise RuntimeError(f"Velo.exe /RegServer: {code} {out}")
        self._registered = True
        self.write_config()
        self.bridge = self.start_bridge()
        deadline = time.monotonic() + 90
        while not os.path.exists(self.token_file) and time.monotonic() < deadline and self.bridge.poll() is None:
            time.sleep(0.1)
        if not os.path.exists(self.token_file):
            log = open(self.log_path, encoding="utf-8", errors="replace").read() if os.path.exists(self.log_path) \
                else "(no bridge log)"
            raise RuntimeError("the bridge wrote no token file:\n" + log)
        self.token = open(self.token_file, encoding="ascii").read().strip()

    def write_config(self):
        with open(os.path.join(self.examples, "bridge.ini"), encoding="utf-8") as f:
            text = f.read()
        fields = {"Daemon": self.winpath(self.program("QXPilotSt.exe")), "LogDir": self.winpath(self.work),
                  "Configuration": self.winpath(os.path.join(self.examples, "desk.dat"))}
        for key, value in fields.items():
            text = re.sub(rf"(?m)^{key}=.*$", lambda _m, k=key, v=value: f"{k}={v}", text)
        if self.modules is not None:
            text = re.sub(r"(?ms)^\[Modules\]\n.*?(?=^\s*(;|\[|$))", lambda _m: "[Modules]\n" + "".join(
                line + "\n" for line in self.modules), text, count=1)
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(text)

    def bridge_arguments(self, token_file=None):
        return [self.program("QXBridge.exe"), "--config", self.winpath(self.config), "--port", str(self.port),
                "--token-file", self.winpath(token_file or self.token_file)]

    def start_bridge(self):
        out = open(os.path.join(self.work, "bridge.out"), "wb")
        return subprocess.Popen(["wine", *self.bridge_arguments()], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT)

    def stop_bridge(self):
        """QXBridge.exe --stop; (its exit code and output, the bridge's own exit code or None)."""
        code, out = self.wine(self.program("QXBridge.exe"), "--stop", "--port", str(self.port), name="stop-bridge")
        exit_code = None
        if self.bridge is not None:
            try:
                exit_code = self.bridge.wait(30)
            except subprocess.TimeoutExpired:
                self.bridge.kill()
            self.bridge = None
        return code, out, exit_code

    def __exit__(self, *exc):
        if self.bridge is not None:
            self.stop_bridge()
        self.wine(self.program("qxpilot.exe"), "stop", name="stop-daemon-final")
        if self._registered:
            self.wine(self.velo, "--signal", "quit", timeout=30, name="velo-quit")
            self.wine(self.velo, "/UnregServer", name="velo-unreg")
            self._registered = False
        return False

    # ---- HTTP
    def request(self, method, path, body=None, headers=None, token=None, timeout=60, connection=None):
        own = connection is None
        connection = connection or http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            h = {"Content-Type": "application/json"} if body is not None else {}
            if token:
                h["X-QXPilot-Token"] = token
            h.update(headers or {})
            connection.request(method, path, body=body, headers=h)
            response = connection.getresponse()
            data = response.read()
            return response.status, data, dict(response.getheaders())
        finally:
            if own:
                connection.close()

    def pilot(self, code, connection=None, **kw):
        status, data, _ = self.request("POST", "/pilot", pilot_body(code, **kw), token=self.token,
                                       connection=connection)
        try:
            return status, json.loads(data)
        except ValueError:
            return status, {"unreadable": data[:200].decode("latin-1")}

    # ---- what happened
    def journal_values(self):
        try:
            with open(self.journal, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except OSError:
            return []
        return re.findall(r"Window\.Pilot\t[^\n]*?value=([^\t\r\n]*)", text)

    def journal_pilots(self):
        """The windows' pilots in the journal, in order: [(kind interface, group, value)], e.g.
        ("IChartWindow", "G1", "ISIN=FR0000120271.PA")."""
        try:
            with open(self.journal, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except OSError:
            return []
        pilots = []
        for line in text.splitlines():
            fields = line.split("\t")
            if not fields[0].endswith("Window.Pilot"):
                continue
            named = dict(f.split("=", 1) for f in fields[1:] if "=" in f)
            pilots.append((fields[0][:-len(".Pilot")], named.get("group", ""), named.get("value", "")))
        return pilots

    def kinds_reached(self, value):
        """The kind interfaces whose windows received `value`."""
        return {kind for kind, _, v in self.journal_pilots() if v == value}

    def wait_for_value(self, value, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if value in self.journal_values():
                return True
            time.sleep(0.1)
        return False

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")
