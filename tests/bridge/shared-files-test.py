#!/usr/bin/env python3
"""What a registration for every user runs, and what a mapping file makes run, must be the administrators'
alone (or, for what runs in one user's session, that user's): qxpilot.exe, QXLinkOpener.exe's link handling and
QXBridge.exe as a desk runs them, under Wine. A Linux chmod stands in for an access list that lets other users
in: Wine shows a file or folder whose "other" bits allow writing as one that Everyone may write, delete and
re-permission (its own access lists are not enforced, and every other file is the user's own); a file owned by
another Linux user (where this test runs as root) stands for one another account made, Wine naming its owner
Anonymous Logon. Everything lives on the prefix's C: drive, below the prefix's own folders: where the clone
lives does not matter.

  shared-files-test.py BUILD_DIR

  all-users  register-url --all-users registers a mapping file and programs only the administrators may change;
             it refuses, naming the path and who may do what, a mapping file everyone may write and programs in
             a folder everyone may add files to, and writes nothing then
  check      check-bridge names a daemon in a folder everyone may add files to, and one that does not exist yet
             below such a folder; it is content once the folder is the administrators' again
  links      a link (open-url, as QXLinkOpener.exe runs it) on a mapping file everyone may write, below a folder
             everyone may empty, or that another account owns (a neighbour's planted file) is refused as
             unsafe-config, and logged in the user's own folder, not in the LogDir that file names; the same
             link on the user's own file goes on (to no-daemon: none runs here)
  bridge     QXBridge.exe on such a mapping file, or on one naming a daemon in a folder everyone may add files
             to, does not start: exit status 6, the reason on its error stream and in its log in the user's own
             folder, and the token file an earlier run left is removed; --start-at-logon refuses it too
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from bridgerun import BridgeRun, Checks, free_port, make_own_folder  # noqa: E402

check = Checks()
EVERYONE_WRITES = r"\(S-1-1-0\) may write, delete"


def machine_scheme(wine):
    """The command of the machine's qxpilot: registration, or None."""
    code, out = wine.wine("reg", "query", r"HKLM\Software\Classes\qxpilot\shell\open\command", name="reg-query")
    return out if code == 0 else None


def main():
    wine = BridgeRun(sys.argv[1], "bridge-shared-files-test")  # never entered: no bridge, no daemon
    shutil.rmtree(wine.work, ignore_errors=True)
    make_own_folder(wine.work)
    wine.stage_programs()
    try:
        all_users(wine)
        check_bridge(wine)
        links(wine)
        bridge(wine)
    finally:
        wine.wine(wine.program("qxpilot.exe"), "unregister-url", "--all-users", name="unregister-final")
        wine.wine(wine.program("qxpilot.exe"), "stop", name="stop-daemon-final")
        wine.wine(wine.program("QXBridge.exe"), "--no-start-at-logon", name="logon-off-final")
        for root, dirs, files in os.walk(wine.work):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
    sys.exit(check.report())


def write_mapping(wine, path, **fields):
    """examples/bridge.ini with `fields` ([Bridge] keys) set, at `path`, mode 644."""
    text = open(os.path.join(wine.examples, "bridge.ini"), encoding="utf-8").read()
    for key, value in fields.items():
        text, n = re.subn(rf"(?m)^{key}=.*$", lambda _m, k=key, v=value: f"{k}={v}", text)
        assert n == 1, f"examples/bridge.ini has no {key} line"
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, 0o644)
    return path


def all_users(wine):
    """register-url --all-users: what every user's link runs."""
    qxpilot = wine.program("qxpilot.exe")
    ini = write_mapping(wine, os.path.join(wine.work, "bridge.ini"))
    code, out = wine.wine(qxpilot, "unregister-url", "--all-users", name="unregister-first")
    code, out = wine.wine(qxpilot, "register-url", "--all-users", "--config", wine.winpath(ini), name="register")
    check(code == 0 and machine_scheme(wine) is not None and "QXLinkOpener.exe" in (machine_scheme(wine) or ""),
          f"the opener, and a mapping file, only the administrators may change are registered ({code}: {out.strip()[:200]})")
    code, out = wine.wine(qxpilot, "unregister-url", "--all-users", name="unregister")
    check(code == 0 and machine_scheme(wine) is None, "and unregistered")

    os.chmod(ini, 0o666)
    code, out = wine.wine(qxpilot, "register-url", "--all-users", "--config", wine.winpath(ini), name="register-writable")
    check(code == 1 and machine_scheme(wine) is None,
          f"a mapping file everyone may write is refused for every user, and nothing is written ({code})")
    check(re.search(re.escape(wine.winpath(ini)) + r": [^\r\n]*" + EVERYONE_WRITES, out) is not None and
          "nothing registered" in out, f"the refusal names the file and who may do what ({out.strip()[:400]})")
    # For this user alone too: every link would refuse it.
    code, out = wine.wine(qxpilot, "register-url", "--user", "--config", wine.winpath(ini), name="register-user-writable")
    user_scheme, _ = wine.wine("reg", "query", r"HKCU\Software\Classes\qxpilot", name="reg-query-user")
    check(code == 1 and user_scheme != 0 and "so every link would be refused" in out and
          re.search(re.escape(wine.winpath(ini)) + r": [^\r\n]*" + EVERYONE_WRITES, out) is not None,
          f"and for this user alone, writing nothing ({code}: {out.strip()[:300]})")
    os.chmod(ini, 0o644)
    code, out = wine.wine(qxpilot, "register-url", "--user", "--config", wine.winpath(ini), name="register-user")
    check(code == 0, f"the user's own file is registered for this user ({code}: {out.strip()[:200]})")
    wine.wine(qxpilot, "unregister-url", "--user", name="unregister-user")

    # The programs in a folder everyone may add files to: a DLL put beside them would be loaded.
    programs = os.path.join(wine.work, "programs")
    make_own_folder(programs)
    for name in ("qxpilot.exe", "QXLinkOpener.exe", "IQXPilotSt.dll"):
        shutil.copyfile(wine.program(name), os.path.join(programs, name))
    os.chmod(programs, 0o777)
    copy = os.path.join(programs, "qxpilot.exe")
    code, out = wine.wine(copy, "register-url", "--all-users", "--config", wine.winpath(ini), name="register-folder")
    check(code == 1 and machine_scheme(wine) is None,
          f"programs in a folder everyone may add files to are refused for every user ({code})")
    check(re.search(re.escape(wine.winpath(programs)) + r": [^\r\n]*\(S-1-1-0\) may add files beside the program",
                    out) is not None, f"the refusal names the folder ({out.strip()[:400]})")
    os.chmod(programs, 0o755)
    # The registered program itself, and the library it loads, each writable by everyone.
    for name in ("QXLinkOpener.exe", "IQXPilotSt.dll"):
        target = os.path.join(programs, name)
        os.chmod(target, 0o666)
        code, out = wine.wine(copy, "register-url", "--all-users", "--config", wine.winpath(ini), name="register-file")
        check(code == 1 and machine_scheme(wine) is None and
              re.search(re.escape(wine.winpath(target)) + r": [^\r\n]*" + EVERYONE_WRITES, out) is not None,
              f"{name} everyone may write is refused for every user ({code}: {out.strip()[:300]})")
        os.chmod(target, 0o755)
    code, out = wine.wine(copy, "register-url", "--all-users", "--config", wine.winpath(ini), name="register-folder-2")
    check(code == 0 and machine_scheme(wine) is not None,
          f"once the folder is the administrators' alone, they are registered ({code}: {out.strip()[:200]})")
    wine.wine(copy, "unregister-url", "--all-users", name="unregister-folder")


def check_bridge(wine):
    """check-bridge: what a mapping file makes run in the user's session."""
    qxpilot = wine.program("qxpilot.exe")
    open_folder = os.path.join(wine.work, "open")
    make_own_folder(open_folder)
    os.chmod(open_folder, 0o777)
    checked = os.path.join(wine.work, "check.ini")
    for name, daemon in [("a daemon in a folder everyone may add files to", os.path.join(open_folder, "QXPilotSt.exe")),
                         ("a daemon not there yet, below such a folder",
                          os.path.join(open_folder, "later", "QXPilotSt.exe"))]:
        with open(os.path.join(open_folder, "QXPilotSt.exe"), "wb") as f:
            f.write(b"MZ")
        write_mapping(wine, checked, Daemon=wine.winpath(daemon))
        code, out = wine.wine(qxpilot, "check-bridge", wine.winpath(checked), name="check")
        check(code == 1 and re.search(re.escape(wine.winpath(open_folder)) +
                                      r": [^\r\n]*\(S-1-1-0\) may add files beside the program", out) is not None,
              f"check-bridge names {name} ({code}: {out.strip()[:400]})")
    os.chmod(open_folder, 0o755)
    code, out = wine.wine(qxpilot, "check-bridge", wine.winpath(checked), name="check-2")
    check(code == 0 and "no problem" in out, f"and is content once the folder is the administrators' ({code}: {out.strip()[:200]})")


def unsafe_mappings(wine, folder):
    """(what, mapping file, the path found unsafe, what may be done to it) for each way a mapping file is someone
    else's to change: the file, a folder above it, its owner. Each is unsafe while it is being used, and the
    user's own again before the next."""
    shared = os.path.join(folder, "shared")
    inner = os.path.join(shared, "desk")
    make_own_folder(inner)
    cases = [("a mapping file everyone may write", os.path.join(folder, "bridge.ini"), "file", EVERYONE_WRITES),
             # The /tmp of a clone as Wine shows it: the mapping's own folder is fine, the one above is not.
             ("a mapping file below a folder everyone may empty", os.path.join(inner, "bridge.ini"), "above",
              r"\(S-1-1-0\) may delete or rename what it holds")]
    if os.geteuid() == 0:
        cases.append(("a mapping file another account made (planted)", os.path.join(folder, "planted.ini"), "owner",
                      r"\(S-1-5-7\) owns it, so may change its permissions"))
    else:
        print("note: not root: no file of another account can be made here; the planted case is not run")
    for what, path, how, finding in cases:
        if how == "file":
            os.chmod(path, 0o666)
        elif how == "above":
            os.chmod(shared, 0o777)
        else:
            os.chown(path, 12345, 12345)  # Wine names its owner Anonymous Logon (S-1-5-7)
        yield what, path, shared if how == "above" else path, finding
        os.chmod(shared, 0o755)
        if how == "owner":
            os.chown(path, os.getuid(), os.getgid())
        os.chmod(path, 0o644)


def links(wine):
    """A link on a mapping file someone else may change: refused, logged in the user's own folder."""
    qxpilot = wine.program("qxpilot.exe")
    folder = os.path.join(wine.work, "links")
    make_own_folder(folder)
    logdir = os.path.join(folder, "logs named by the file")
    own_log = wine.wine_local_app_data("qxpilot-links.log")
    link = "qxpilot:pilot?isin=FR0000120271&mic=XPAR&name=shared" + str(os.getpid())
    for name in ("bridge.ini", os.path.join("shared", "desk", "bridge.ini"), "planted.ini"):
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        write_mapping(wine, os.path.join(folder, name), LogDir=wine.winpath(logdir))

    def opened(ini, step):
        before = open(own_log, "rb").read().count(b"\n") if os.path.exists(own_log) else 0
        code, out = wine.wine(qxpilot, "open-url", "--config", wine.winpath(ini), link, name=step)
        own = open(own_log, "rb").read().decode("utf-8", "replace").splitlines()[before:] if os.path.exists(own_log) else []
        return code, out, own

    for what, ini, culprit, finding in unsafe_mappings(wine, folder):
        code, out, own = opened(ini, "open-unsafe")
        check(code == 1 and "refused (unsafe-config)" in out and
              re.search(re.escape(wine.winpath(ini)) + r" is not used: someone other than the administrators and you "
                        r"can change it: [^\r\n]*" + re.escape(wine.winpath(culprit)) + r": [^\r\n]*" + finding,
                        out) is not None,
              f"a link on {what} is refused, with who may do what ({code}: {out.strip()[:400]})")
        check(len(own) == 1 and " refused (unsafe-config) " in own[0] and link in own[0] and not os.path.exists(logdir),
              f"it is logged in the user's own folder, not in the LogDir that file names ({own})")
    for ini in (os.path.join(folder, "bridge.ini"), os.path.join(folder, "shared", "desk", "bridge.ini")):
        code, out, own = opened(ini, "open-safe")
        check(code == 100 and "unsafe-config" not in out and
              os.path.exists(os.path.join(logdir, "qxpilot-links.log")),
              f"the same link on the user's own file goes on to no-daemon, logged where the file says ({code}: {out.strip()[:200]})")


def bridge(wine):
    """QXBridge.exe on a mapping file, or a daemon, someone else may change: it does not start."""
    bridge_exe = wine.program("QXBridge.exe")
    folder = os.path.join(wine.work, "bridge")
    make_own_folder(folder)
    logdir = os.path.join(folder, "logs named by the file")
    daemon = wine.winpath(wine.program("QXPilotSt.exe"))
    for name in ("bridge.ini", os.path.join("shared", "desk", "bridge.ini"), "planted.ini"):
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        write_mapping(wine, os.path.join(folder, name), LogDir=wine.winpath(logdir), Daemon=daemon)

    def start(ini, step, own_port=True):
        """QXBridge.exe on `ini`, on a port of its own (else on the one the bridge takes): (its exit status, or
        None when it served, its output, its log in the user's own folder, whether a token file is left). One that
        serves is stopped, with the daemon it started."""
        port = free_port()
        token = os.path.join(folder, f"{step}.token")
        stale = "0" * 64 + "\n"  # what a bridge that crashed leaves
        with open(token, "w") as f:
            f.write(stale)
        own_folder = os.path.dirname(wine.wine_local_app_data("x"))
        logs_before = set(os.listdir(own_folder)) if os.path.isdir(own_folder) else set()
        out_path = os.path.join(wine.work, step + ".out")
        with open(out_path, "wb") as out:
            bridge_process = subprocess.Popen(["wine", bridge_exe, "--config", wine.winpath(ini)] +
                                              (["--port", str(port)] if own_port else []) +
                                              ["--token-file", wine.winpath(token)], env=wine.env,
                                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 120
        while bridge_process.poll() is None and time.monotonic() < deadline:
            if os.path.exists(token) and open(token).read() not in ("", stale):
                break  # it serves
            time.sleep(0.1)
        code = bridge_process.poll()
        if not own_port:
            new = sorted(set(os.listdir(own_folder)) - logs_before) if os.path.isdir(own_folder) else []
            found = [n for n in new if re.fullmatch(r"QXBridge-\d+\.log", n)]
            port = int(found[0][9:-4]) if len(found) == 1 else None
        if code is None:
            wine.wine(bridge_exe, "--stop", *(["--port", str(port)] if port else ["--config", wine.winpath(ini)]),
                      name=step + "-stop")
            try:
                bridge_process.wait(30)
            except subprocess.TimeoutExpired:
                bridge_process.kill()
                bridge_process.wait()
            wine.wine(wine.program("qxpilot.exe"), "stop", name=step + "-stop-daemon")
        out = open(out_path, "rb").read().decode("utf-8", "replace")
        own_log = os.path.join(own_folder, f"QXBridge-{port}.log")
        text = open(own_log, "rb").read().decode("utf-8", "replace") if port and os.path.exists(own_log) else ""
        if not own_port and os.path.exists(own_log):
            os.remove(own_log)  # the next run on that port starts a log of its own
        return code, out, text, os.path.exists(token), port

    reason = r"someone other than the administrators and this user can change the configuration or the daemon it " \
             r"starts, so neither is used: "
    for what, ini, culprit, finding in unsafe_mappings(wine, folder):
        code, out, log, token_left, _ = start(ini, "bridge-unsafe")
        check(code == 6 and re.search(reason + r"[^\r\n]*" + re.escape(wine.winpath(culprit)) + r": [^\r\n]*" +
                                      finding, out) is not None,
              f"QXBridge.exe on {what} exits with 6, saying who may do what ({code}: {out.strip()[:400]})")
        check(re.search(r"Not started: " + reason, log) is not None and not os.path.exists(logdir) and not token_left,
              f"its log is in the user's own folder (not the LogDir the file names), and no token file is left "
              f"({log.strip()[-300:]})")

    # Nothing of such a file is used, its port neither: the bridge stops (6) having claimed the default port.
    ported = os.path.join(folder, "ported.ini")
    write_mapping(wine, ported, LogDir=wine.winpath(logdir), Daemon=daemon, Port="50000")
    os.chmod(ported, 0o666)
    code, out, log, token_left, port = start(ported, "bridge-port", own_port=False)
    session = re.search(r"starting: configuration [^\r\n]*, session (\d+),", log)
    check(code == 6 and "so neither is used" in out and session is not None and port == 47800 + int(session.group(1)),
          f"a file others may write decides no port either: exit status 6 on the default port ({code}, port {port}: "
          f"{out.strip()[:200]})")
    os.chmod(ported, 0o644)

    # A daemon in a folder everyone may add files to (a DLL beside it would be loaded): the user's own mapping
    # file names it.
    open_folder = os.path.join(folder, "open")
    make_own_folder(open_folder)
    shutil.copyfile(wine.program("QXPilotSt.exe"), os.path.join(open_folder, "QXPilotSt.exe"))
    os.chmod(open_folder, 0o777)
    ini = write_mapping(wine, os.path.join(folder, "daemon.ini"), LogDir=wine.winpath(logdir),
                        Daemon=wine.winpath(os.path.join(open_folder, "QXPilotSt.exe")))
    code, out, log, token_left, _ = start(ini, "bridge-daemon")
    check(code == 6 and re.search(reason + r"[^\r\n]*" + re.escape(wine.winpath(open_folder)) +
                                  r": [^\r\n]*\(S-1-1-0\) may add files beside the program", out) is not None,
          f"QXBridge.exe whose daemon sits in a folder everyone may add files to exits with 6 ({code}: {out.strip()[:400]})")
    check(not token_left and "Not started: " in log, "and says so in its log, leaving no token file")

    # --start-at-logon: set only for what the bridge would start on.
    run_key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
    code, out = wine.wine(bridge_exe, "--start-at-logon", "--config", wine.winpath(ini), name="logon-unsafe")
    query, _ = wine.wine("reg", "query", run_key, "/v", "QXPilot Bridge", name="logon-query")
    check(code == 6 and "not set to start at logon" in out and query != 0,
          f"--start-at-logon refuses that mapping file and writes nothing ({code}: {out.strip()[:300]})")
    os.chmod(open_folder, 0o755)
    code, out = wine.wine(bridge_exe, "--start-at-logon", "--config", wine.winpath(ini), name="logon-safe")
    query, _ = wine.wine("reg", "query", run_key, "/v", "QXPilot Bridge", name="logon-query-2")
    check(code == 0 and query == 0, f"and takes it once the daemon's folder is the user's own ({code}: {out.strip()[:200]})")
    wine.wine(bridge_exe, "--no-start-at-logon", name="logon-off")


if __name__ == "__main__":
    main()
