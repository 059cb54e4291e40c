#!/usr/bin/env python3
"""What a registration for every user runs, and what a mapping file makes run, must be the administrators'
alone: qxpilot.exe as a desk's IT runs it, under Wine. A Linux chmod stands in for an access list that lets
other users in: Wine shows a file or folder whose "other" bits allow writing as one that Everyone may write,
delete and re-permission (its own access lists are not enforced, and every other file is the user's own).

  shared-files-test.py BUILD_DIR

  all-users  register-url --all-users registers a mapping file and programs only the administrators may change;
             it refuses, naming the path and who may do what, a mapping file everyone may write and programs in
             a folder everyone may add files to, and writes nothing then
  check      check-bridge names a daemon in a folder everyone may add files to, and one that does not exist yet
             below such a folder; it is content once the folder is the administrators' again
"""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from bridgerun import BridgeRun, Checks  # noqa: E402

check = Checks()


def machine_scheme(wine):
    """The command of the machine's qxpilot: registration, or None."""
    code, out = wine.wine("reg", "query", r"HKLM\Software\Classes\qxpilot\shell\open\command", name="reg-query")
    return out if code == 0 else None


def main():
    wine = BridgeRun(sys.argv[1], "bridge-shared-files-test")  # never entered: no bridge, no daemon
    shutil.rmtree(wine.work, ignore_errors=True)
    os.makedirs(wine.work)
    os.chmod(wine.work, 0o755)
    try:
        scenario(wine)
    finally:
        wine.wine(wine.program("qxpilot.exe"), "unregister-url", "--all-users", name="unregister-final")
        for root, dirs, _ in os.walk(wine.work):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
    sys.exit(check.report())


def scenario(wine):
    qxpilot = wine.program("qxpilot.exe")
    ini = os.path.join(wine.work, "bridge.ini")
    shutil.copyfile(os.path.join(wine.examples, "bridge.ini"), ini)
    os.chmod(ini, 0o644)

    # ---- all-users: what every user's link runs
    code, out = wine.wine(qxpilot, "unregister-url", "--all-users", name="unregister-first")
    code, out = wine.wine(qxpilot, "register-url", "--all-users", "--config", wine.winpath(ini), name="register")
    check(code == 0 and machine_scheme(wine) is not None,
          f"programs and a mapping file only the administrators may change are registered ({code}: {out.strip()[:200]})")
    code, out = wine.wine(qxpilot, "unregister-url", "--all-users", name="unregister")
    check(code == 0 and machine_scheme(wine) is None, "and unregistered")

    os.chmod(ini, 0o666)
    code, out = wine.wine(qxpilot, "register-url", "--all-users", "--config", wine.winpath(ini), name="register-writable")
    check(code == 1 and machine_scheme(wine) is None,
          f"a mapping file everyone may write is refused for every user, and nothing is written ({code})")
    check(re.search(re.escape(wine.winpath(ini)) + r": [^\r\n]*\(S-1-1-0\) may write, delete",
                    out) is not None and "nothing registered" in out,
          f"the refusal names the file and who may do what ({out.strip()[:400]})")
    os.chmod(ini, 0o644)

    # The programs in a folder everyone may add files to: a DLL put beside them would be loaded.
    programs = os.path.join(wine.work, "programs")
    os.makedirs(programs)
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
    code, out = wine.wine(copy, "register-url", "--all-users", "--config", wine.winpath(ini), name="register-folder-2")
    check(code == 0 and machine_scheme(wine) is not None,
          f"once the folder is the administrators' alone, they are registered ({code}: {out.strip()[:200]})")
    wine.wine(copy, "unregister-url", "--all-users", name="unregister-folder")

    # ---- check: what a mapping file makes run in the user's session
    open_folder = os.path.join(wine.work, "open")
    os.makedirs(open_folder)
    os.chmod(open_folder, 0o777)
    for name, daemon in [("a daemon in a folder everyone may add files to", os.path.join(open_folder, "QXPilotSt.exe")),
                         ("a daemon not there yet, below such a folder",
                          os.path.join(open_folder, "later", "QXPilotSt.exe"))]:
        with open(os.path.join(open_folder, "QXPilotSt.exe"), "wb") as f:
            f.write(b"MZ")
        text = re.sub(r"(?m)^Daemon=.*$", lambda _m: "Daemon=" + wine.winpath(daemon),
                      open(ini, encoding="utf-8").read())
        checked = os.path.join(wine.work, "check.ini")
        with open(checked, "w", encoding="utf-8") as f:
            f.write(text)
        code, out = wine.wine(qxpilot, "check-bridge", wine.winpath(checked), name="check")
        check(code == 1 and re.search(re.escape(wine.winpath(open_folder)) +
                                      r": [^\r\n]*\(S-1-1-0\) may add files beside the program", out) is not None,
              f"check-bridge names {name} ({code}: {out.strip()[:400]})")
    os.chmod(open_folder, 0o755)
    code, out = wine.wine(qxpilot, "check-bridge", wine.winpath(checked), name="check-2")
    check(code == 0 and "no problem" in out, f"and is content once the folder is the administrators' ({code}: {out.strip()[:200]})")


if __name__ == "__main__":
    main()
