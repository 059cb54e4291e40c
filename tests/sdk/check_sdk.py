#!/usr/bin/env python3
"""Checks of the integrators' kit that need no Windows process.

  check_sdk.py binaries --source SRC --x64 BUILD --x86 BUILD/x86
      machine type of every x86 and x64 binary, the subsystem of each program (no console window for the daemon,
      the bridge and the link opener, a console for qxpilot), the DLL's exports (undecorated, exactly the header's), imports
      only of system DLLs, both import libraries (MinGW and MSVC format: machine, decorated symbols, the
      undecorated names they import), the x86 .def's stdcall byte counts against the header's arguments, and
      the x86 DLL's code: each export returns with "ret $N" for its N bytes of arguments
  check_sdk.py bindings --source SRC
      every declaration of the VBA, C#, Python and Node bindings against the header and the .def: names,
      argument count, order and widths, return type, calling convention, the return codes' names and values;
      the VBA modules' structure and names (no word VBA reserves), C#'s SetLastError, Python's use_last_error
  check_sdk.py vba-faults --source SRC
      the VBA check itself: each fault of a table, made in a copy of the module, must be reported
Exit status 0 when everything holds; each failure is printed."""
import argparse
import ast
import os
import re
import subprocess
import sys

FAILURES = []


def fail(text):
    FAILURES.append(text)
    print("FAIL: " + text)


def check(condition, text):
    if not condition:
        fail(text)
    return condition


# ---- The header: the one description of the exports.

HEADER_TYPES = {"const char*": "ptr", "int32_t": "i32", "uint8_t": "u8"}


def header_exports(source):
    """[(name, [(argument name, width kind)])] in the header's order."""
    text = open(os.path.join(source, "client", "IQXPilotSt.h"), encoding="ascii").read()
    exports = []
    for match in re.finditer(r"IQXPILOTST_API\s+int32_t\s+IQXPILOTST_CALL\s+(\w+)\(([^)]*)\);", text):
        name, arguments = match.group(1), " ".join(match.group(2).split())
        parsed = []
        if arguments != "void":
            for argument in arguments.split(","):
                argument = argument.strip()
                m = re.fullmatch(r"(const char\*|int32_t|uint8_t)\s*(\w+)", argument)
                if not check(m is not None, f"header: {name}: argument '{argument}' of an unknown type"):
                    continue
                parsed.append((m.group(2), HEADER_TYPES[m.group(1)]))
        exports.append((name, parsed))
    check(len(exports) == 9, f"header: {len(exports)} exports found, 9 expected")
    return exports


def header_codes(source):
    """{IQXP_* return code macro: value} of the header."""
    text = open(os.path.join(source, "client", "IQXPilotSt.h"), encoding="ascii").read()
    codes = {name: int(value) for name, value in
             re.findall(r"^#define\s+(IQXP_\w+)\s+\(?(-?\d+)\)?", text, re.M)}
    check(len(codes) >= 11, f"header: only {len(codes)} return codes found")
    return codes


def check_codes(binding, declared, codes):
    """declared: [(name, value)] of one binding's return code constants, against the header's."""
    names = [name for name, _ in declared]
    check(len(names) == len(set(names)), f"{binding}: a return code declared twice: {sorted(names)}")
    check(dict(declared) == codes, f"{binding}: return codes {dict(declared)}, the header {codes}")


def x86_stack_bytes(arguments):
    # Every argument of these exports takes one 4-byte stack slot on x86 (a uint8_t is widened to it).
    return 4 * len(arguments)


def def_exports(path):
    names = []
    in_exports = False
    for line in open(path, encoding="ascii"):
        line = line.split(";", 1)[0].strip()
        if not line:
            continue
        if line.upper() == "EXPORTS":
            in_exports = True
            continue
        if in_exports:
            names.append(line.split()[0])
    return names


# ---- Binaries.

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll",
               "shell32.dll", "gdi32.dll", "version.dll"}
MACHINES = {"x64": "IMAGE_FILE_MACHINE_AMD64", "x86": "IMAGE_FILE_MACHINE_I386"}
# The architecture a program's own manifest may name: Windows refuses to start a program whose manifest names
# another one ("side-by-side configuration is incorrect"); Wine does not check.
MANIFEST_ARCHITECTURES = {"x64": ("*", "amd64"), "x86": ("*", "x86")}


def manifest_architecture(path):
    """processorArchitecture of the program's own assemblyIdentity (the manifest's first), or None."""
    data = open(path, "rb").read()
    start = data.find(b"<assembly ")
    if start < 0:
        return None
    identity = re.search(rb"<assemblyIdentity\b[^>]*?processorArchitecture=\"([^\"]*)\"", data[start:start + 4096])
    return identity.group(1).decode("ascii") if identity else None


# A program started by a link click, at logon or by the library must open no console window.
SUBSYSTEMS = {"QXPilotSt.exe": "IMAGE_SUBSYSTEM_WINDOWS_GUI", "QXBridge.exe": "IMAGE_SUBSYSTEM_WINDOWS_GUI",
              "QXLinkOpener.exe": "IMAGE_SUBSYSTEM_WINDOWS_GUI", "qxpilot.exe": "IMAGE_SUBSYSTEM_WINDOWS_CUI"}


def run(*command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        fail(" ".join(command) + " failed:\n" + result.stdout)
    return result.stdout


def coff_imports(path):
    """{dll name (lower case): [imported names]}"""
    imports, current = {}, None
    for line in run("llvm-readobj", "--coff-imports", path).splitlines():
        line = line.strip()
        if line.startswith("Name: "):
            current = line[6:].lower()
            imports.setdefault(current, [])
        elif line.startswith("Symbol: ") and current is not None:
            imports[current].append(line[8:].split(" (")[0])
    return imports


def check_x86_callee_pops(dll, bytes_of):
    """The x86 DLL's code itself: each export's function, found at the export's address, leaves with
    "ret $N" for the N bytes of its arguments (stdcall: the callee pops them); an export without arguments
    leaves with a plain ret or a tail jump. A cdecl export would end in a plain ret whatever its arguments."""
    base = int(re.search(r"ImageBase: (0x[0-9A-Fa-f]+)", run("llvm-readobj", "--file-headers", dll)).group(1), 16)
    exports = re.findall(r"Name: (\S+)\n\s*RVA: (0x[0-9A-Fa-f]+)", run("llvm-readobj", "--coff-exports", dll))
    blocks, current = {}, None
    for line in run("i686-w64-mingw32-objdump", "-d", "--no-show-raw-insn", dll).splitlines():
        label = re.match(r"^([0-9a-f]+) <[^>]+>:$", line)
        if label:
            current = blocks.setdefault(int(label.group(1), 16), [])
        elif not line.strip():
            current = None
        elif current is not None:
            current.append(line.split("\t")[-1].strip())
    for name, rva in exports:
        code = blocks.get(base + int(rva, 16))
        if not check(code, f"x86: no code found at the address of export {name}"):
            continue
        pops = [c for c in code if c.startswith("ret")]
        n = bytes_of.get(name, -1)
        if n > 0:
            check(pops and all(c == f"ret    $0x{n:x}" for c in pops),
                  f"x86: {name} returns with {pops or 'no ret'}, expected ret $0x{n:x} (stdcall, {n} bytes)")
        else:
            check(all(c == "ret" for c in pops) and (pops or any(c.startswith("jmp") for c in code)),
                  f"x86: {name} returns with {pops}, expected a plain ret or a tail jump")
    print(f"x86: the return of each of {len(exports)} exports checked for the bytes it pops")


def check_binaries(source, trees):
    exports = header_exports(source)
    names = sorted(name for name, _ in exports)
    bytes_of = {name: x86_stack_bytes(arguments) for name, arguments in exports}

    # The .def files: the same names; x86 decorated with the header's byte counts.
    x64_def = def_exports(os.path.join(source, "client", "IQXPilotSt.def"))
    x86_def = def_exports(os.path.join(source, "client", "IQXPilotSt-x86.def"))
    check(sorted(x64_def) == names, f"x64 .def lists {sorted(x64_def)}, the header {names}")
    expected_x86 = sorted(f"{name}@{bytes_of[name]}" for name in names)
    check(sorted(x86_def) == expected_x86, f"x86 .def lists {sorted(x86_def)}, the header gives {expected_x86}")

    for arch, build in trees.items():
        bin_dir, lib_dir = os.path.join(build, "bin"), os.path.join(build, "lib")
        print(f"== {arch}: {build}")
        for program in ("IQXPilotSt.dll", "QXPilotSt.exe", "qxpilot.exe", "QXLinkOpener.exe", "QXBridge.exe",
                        "qxsdk_calls.exe", "qxsdk_callconv.exe"):
            path = os.path.join(bin_dir, program)
            if not check(os.path.exists(path), f"{arch}: {program} was not built"):
                continue
            headers = run("llvm-readobj", "--file-headers", path)
            check(f"Machine: {MACHINES[arch]}" in headers, f"{arch}: {program} is not {MACHINES[arch]}")
            if program in SUBSYSTEMS:
                subsystem = re.search(r"Subsystem: (\S+)", headers)
                check(subsystem and subsystem.group(1) == SUBSYSTEMS[program],
                      f"{arch}: {program}'s subsystem is {subsystem and subsystem.group(1)}, not {SUBSYSTEMS[program]}")
            if program in ("QXPilotSt.exe", "QXLinkOpener.exe"):
                named = manifest_architecture(path)
                check(named in MANIFEST_ARCHITECTURES[arch],
                      f"{arch}: {program}'s manifest names processorArchitecture {named!r}")
            if program == "QXBridge.exe":
                continue  # its network and session imports are its own
            for dll in coff_imports(path):
                check(dll in SYSTEM_DLLS or (dll == "iqxpilotst.dll" and program.startswith("qxsdk_calls")),
                      f"{arch}: {program} imports {dll}")
        dll = os.path.join(bin_dir, "IQXPilotSt.dll")
        exported = sorted(re.findall(r"^\s*Name: (\S+)$", run("llvm-readobj", "--coff-exports", dll), re.M))
        check(exported == names, f"{arch}: IQXPilotSt.dll exports {exported}, expected {names}")
        dll_imports = set(coff_imports(dll))
        check(dll_imports <= {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll"},
              f"{arch}: IQXPilotSt.dll imports {sorted(dll_imports)}")

        # What a compiler references for each export, and what the import libraries must define for it.
        if arch == "x86":
            referenced = sorted(f"_{name}@{bytes_of[name]}" for name in names)
        else:
            referenced = names
        mingw = os.path.join(lib_dir, "libIQXPilotSt.dll.a")
        symbols = run("llvm-nm", mingw)
        defined = sorted(re.findall(r"^[0-9a-f]+ T (\S+)$", symbols, re.M))
        check(defined == referenced, f"{arch}: libIQXPilotSt.dll.a defines {defined}, expected {referenced}")
        objects = run("llvm-readobj", "--file-headers", mingw)
        want_format = "COFF-i386" if arch == "x86" else "COFF-x86-64"
        formats = set(re.findall(r"^Format: (\S+)$", objects, re.M))
        check(formats == {want_format}, f"{arch}: libIQXPilotSt.dll.a members are {formats}")
        # The program linked through it imports the undecorated names.
        calls = coff_imports(os.path.join(bin_dir, "qxsdk_calls.exe")).get("iqxpilotst.dll", [])
        check(calls and all("@" not in n and not n.startswith("_") for n in calls),
              f"{arch}: qxsdk_calls.exe imports {calls} from IQXPilotSt.dll")

        msvc = os.path.join(lib_dir, "IQXPilotSt.lib")
        listing = run("llvm-readobj", msvc)
        want_arch = "i386" if arch == "x86" else "x86_64"
        archs = set(re.findall(r"^Arch: (\S+)$", listing, re.M))
        check(archs == {want_arch}, f"{arch}: IQXPilotSt.lib is for {archs}, expected {want_arch}")
        imports = re.findall(r"^Format: COFF-import-file\nType: code\nName type: (\S+)\nSymbol: __imp_(\S+)\nSymbol: (\S+)",
                             listing, re.M)
        check(sorted(i[2] for i in imports) == referenced,
              f"{arch}: IQXPilotSt.lib defines {sorted(i[2] for i in imports)}, expected {referenced}")
        # "undecorate": the DLL's name is the symbol without its _ and @N; "name": the symbol as it is.
        want_type = "undecorate" if arch == "x86" else "name"
        check(all(i[0] == want_type for i in imports), f"{arch}: IQXPilotSt.lib name types {set(i[0] for i in imports)}")
        check(open(os.path.join(lib_dir, "IQXPilotSt.def")).read() ==
              open(os.path.join(source, "client", "IQXPilotSt-x86.def" if arch == "x86" else "IQXPilotSt.def")).read(),
              f"{arch}: lib/IQXPilotSt.def is not the architecture's .def")
        if arch == "x86":
            check_x86_callee_pops(dll, bytes_of)
        print(f"{arch}: {len(names)} exports, import libraries and {len(exported)} undecorated names checked")


# ---- Bindings.

VBA_TYPES = {"String": "ptr", "LongPtr": "ptr", "Long": "i32", "Byte": "u8"}
CSHARP_TYPES = {"string": "ptr", "byte[]": "ptr", "IntPtr": "ptr", "int": "i32", "byte": "u8"}
PYTHON_TYPES = {"c_char_p": "ptr", "c_void_p": "ptr", "c_int32": "i32", "c_uint8": "u8"}


def compare(binding, declared, exports, pointer_is_i32=False):
    """declared: {name: [width kinds]} of one binding (or one branch of it). pointer_is_i32: a branch that
    only runs in 32-bit processes, where a pointer is passed as a 32-bit integer."""
    expected = {name: [("i32" if pointer_is_i32 and kind == "ptr" else kind) for _, kind in arguments]
                for name, arguments in exports}
    check(sorted(declared) == sorted(expected), f"{binding}: declares {sorted(declared)}, the header {sorted(expected)}")
    for name, kinds in declared.items():
        kinds = [("i32" if pointer_is_i32 and kind == "ptr" else kind) for kind in kinds]
        if name in expected:
            check(kinds == expected[name], f"{binding}: {name} takes {kinds}, the header {expected[name]}")


# Names VBA reserves (keywords, statement and operator words, type names, literals, reserved function
# names): none may name a function, a parameter or a variable. Compared without regard to case, as VBA does.
VBA_RESERVED = {w.lower() for w in """
    AddressOf And Any Array As Attribute Boolean ByRef Byte ByVal Call Case CBool CByte CCur CDate CDbl CDec
    CInt Circle CLng CLngLng CLngPtr Close Const CSng CStr Currency CVar CVErr Date Debug Decimal Declare DefBool
    DefByte DefCur DefDate DefDbl DefDec DefInt DefLng DefLngLng DefLngPtr DefObj DefSng DefStr DefVar Dim Do
    DoEvents Double Each Else ElseIf Empty End EndIf Enum Eqv Erase Event Exit False Fix For Friend Function Get
    Global GoSub GoTo If Imp Implements In Input InputB Int Integer Is LBound Len LenB Let Lib Like Lock Long
    LongLong LongPtr Loop LSet Me Mod New Next Not Nothing Null Object On Open Option Optional Or ParamArray
    Preserve Print Private PSet PtrSafe Public Put RaiseEvent ReDim Rem Resume Return RSet Scale Seek Select Set
    Sgn Shared Single Spc Static Stop String Sub Tab Then To True Type TypeOf UBound Unlock Until Variant Wend
    While With WithEvents Write Xor""".split()}

VBA_DECLARE = re.compile(r"(Public|Private)\s+Declare\s+(PtrSafe\s+)?(Function|Sub)\s+(\w+)\s+Lib\s+\"([\w.]+)\"\s*"
                         r"(?:Alias\s+\"(\w+)\"\s*)?\(([^)]*)\)(?:\s+As\s+(\w+))?")
VBA_ARGUMENT = re.compile(r"(?:Optional\s+)?(ByVal|ByRef)\s+(\w+)(?:\(\))?\s+As\s+(\w+)")


def vba_logical_lines(text):
    """(line number, code) of each logical line: comments removed, " _" continuations joined."""
    lines, pending, first = [], "", None
    for number, raw in enumerate(text.splitlines(), 1):
        code, quoted = "", False
        for ch in raw:  # a ' outside a string literal starts a comment
            if ch == '"':
                quoted = not quoted
            elif ch == "'" and not quoted:
                break
            code += ch
        code = code.rstrip()
        if first is None:
            first = number
        if code.endswith(" _"):
            pending += code[:-2] + " "
            continue
        lines.append((first, (pending + code).strip()))
        pending, first = "", None
    return [(n, c) for n, c in lines if c]


def vba_reserved(where, kind, name):
    check(name.lower() not in VBA_RESERVED, f"{where}: {kind} '{name}' is a word VBA reserves")


def check_vba_structure(module, text):
    """Blocks opened and closed in order (#If, Function, Sub, If ... Then, For, Do, With, Select), every
    Declare complete, no reserved word as a name. Returns the logical lines with their #If branch."""
    stack, out = [], []
    opens = [(r"#If\b.*\bThen$", "#If"), (r"(?:(?:Public|Private|Friend)\s+)?(?:Static\s+)?Function\b", "Function"),
             (r"(?:(?:Public|Private|Friend)\s+)?(?:Static\s+)?Sub\b", "Sub"), (r"If\b.*\bThen$", "If"),
             (r"For\b", "For"), (r"Do\b", "Do"), (r"With\b", "With"), (r"Select\s+Case\b", "Select")]
    closes = {"#End If": "#If", "End Function": "Function", "End Sub": "Sub", "End If": "If", "Next": "For",
              "Loop": "Do", "End With": "With", "End Select": "Select"}
    for number, code in vba_logical_lines(text):
        where = f"{module} line {number}"
        branch = next((b for b in reversed(stack) if b in ("VBA7", "VBA6", "#If")), None)
        if re.match(r"#Else\b", code):
            check(stack and stack[-1] in ("#If", "VBA7"), f"{where}: #Else without #If")
            if stack and stack[-1] in ("#If", "VBA7"):
                stack[-1] = "VBA6" if stack[-1] == "VBA7" else "#If"
            continue
        if re.match(r"(ElseIf\b.*\bThen$|Else$)", code):
            check(stack and stack[-1] == "If", f"{where}: {code.split()[0]} outside an If block")
            continue
        closing = next((k for c, k in closes.items() if re.fullmatch(re.escape(c) + r"(\s+\w+)?", code)), None)
        if closing:
            check(stack and (stack[-1] == closing or (closing == "#If" and stack[-1] in ("VBA7", "VBA6"))),
                  f"{where}: '{code}' closes {stack[-1] if stack else 'nothing'}")
            if stack:
                stack.pop()
            continue
        out.append((number, code, branch))
        if "Declare " in code:
            m = VBA_DECLARE.fullmatch(code)
            if not check(m is not None, f"{where}: incomplete or malformed Declare: {code}"):
                continue
            scope, ptrsafe, kind, name, lib, alias, arguments, returns = m.groups()
            check(kind == "Sub" or returns is not None, f"{where}: Function {name} declares no return type")
            vba_reserved(where, "function", name)
            for argument in filter(None, (a.strip() for a in arguments.split(","))):
                a = VBA_ARGUMENT.fullmatch(argument)
                if check(a is not None, f"{where}: {name}: argument '{argument}' is not 'ByVal|ByRef name As Type'"):
                    vba_reserved(where, f"{name}'s parameter", a.group(2))
            continue
        for pattern, block in opens:
            if re.match(pattern, code) and not (block == "If" and re.match(r"If\b.*\bThen\s+\S", code)):
                if block == "#If":
                    stack.append("VBA7" if re.fullmatch(r"#If\s+VBA7\s+Then", code) else "#If")
                else:
                    stack.append(block)
                if block in ("Function", "Sub"):
                    m = re.match(r"(?:\w+\s+)*?(?:Function|Sub)\s+(\w+)\s*\(([^)]*)\)", code)
                    if check(m is not None, f"{where}: unparsed {block}: {code}"):
                        vba_reserved(where, block.lower(), m.group(1))
                        for argument in filter(None, (a.strip() for a in m.group(2).split(","))):
                            a = VBA_ARGUMENT.fullmatch(argument)
                            if check(a is not None, f"{where}: argument '{argument}' is not 'ByVal|ByRef name As Type'"):
                                vba_reserved(where, "parameter", a.group(2))
                break
        for m in re.finditer(r"^(?:Dim|Private|Public|Static)\s+(?!Declare|Const|Function|Sub)(\w+)\s+As\b", code):
            vba_reserved(where, "variable", m.group(1))
        for m in re.finditer(r"^(?:(?:Public|Private)\s+)?Const\s+(\w+)", code):
            vba_reserved(where, "constant", m.group(1))
    check(not stack, f"{module}: blocks left open at the end: {stack}")
    return out


def check_vba_text(module, text, exports):
    """The binding module: its structure, then each branch's declarations against the header."""
    branches = {"VBA7": {}, "VBA6": {}}
    system = {"VBA7": set(), "VBA6": set()}
    for number, code, branch in check_vba_structure(module, text):
        if "Declare " not in code:
            continue
        m = VBA_DECLARE.fullmatch(code)
        if not m:
            continue  # reported by the structure check
        scope, ptrsafe, kind, name, lib, alias, arguments, returns = m.groups()
        if not check(branch in branches, f"VBA line {number}: {name} declared outside #If VBA7 ... #Else"):
            continue
        check((ptrsafe is not None) == (branch == "VBA7"), f"VBA {branch}: {name}: PtrSafe only and always under VBA7")
        if lib.lower() != "iqxpilotst.dll":
            check(scope == "Private", f"VBA {branch}: the system function {name} must be Private")
            system[branch].add((name, lib.lower(), len(arguments.split(",")) if arguments.strip() else 0))
            continue
        check(scope == "Public", f"VBA {branch}: {name} must be Public")
        check(returns == "Long", f"VBA {branch}: {name} returns {returns}, the header a 32-bit int (Long)")
        kinds = []
        for argument in filter(None, (a.strip() for a in arguments.split(","))):
            a = VBA_ARGUMENT.fullmatch(argument)
            if not check(a is not None and a.group(1) == "ByVal", f"VBA {branch}: {name}: '{argument}' is not ByVal"):
                continue
            kind = VBA_TYPES.get(a.group(3))
            check(kind is not None, f"VBA {branch}: {name}: type {a.group(3)}")
            kinds.append(kind)
        entry = alias or name
        check(entry not in branches[branch], f"VBA {branch}: {entry} declared twice")
        branches[branch][entry] = kinds
    # Both branches declare the same exports and the same system functions: a caller compiles against either.
    check(sorted(branches["VBA7"]) == sorted(branches["VBA6"]),
          f"VBA: the VBA7 branch declares {sorted(branches['VBA7'])}, the #Else branch {sorted(branches['VBA6'])}")
    check(system["VBA7"] == system["VBA6"],
          f"VBA: system functions differ between branches: {sorted(system['VBA7'] ^ system['VBA6'])}")
    # VBA6 (Office 2007 and older) is 32-bit only: there a Long carries a pointer; VBA7 needs LongPtr.
    for branch, declared in branches.items():
        compare(f"VBA {branch}", declared, exports, pointer_is_i32=(branch == "VBA6"))


def check_vba(source, exports):
    folder = os.path.join(source, "bindings", "vba")
    text = open(os.path.join(folder, "IQXPilotSt.bas"), encoding="ascii").read()
    check_vba_text("IQXPilotSt.bas", text, exports)
    check_codes("VBA", [(n, int(v)) for n, v in re.findall(r"^Public Const (IQXP_\w+) As Long = (-?\d+)\s*$", text, re.M)],
                header_codes(source))
    # The daemon follows Windows' bitness, not Office's (#If Win64).
    body = re.search(r"^Public Function QXDaemonPath\(.*?^End Function", text, re.M | re.S)
    check(body is not None and "QXWindowsIs64Bit()" in body.group(0) and "Win64" not in body.group(0),
          "VBA: QXDaemonPath must pick the daemon by Windows' bitness (QXWindowsIs64Bit), not Office's")
    check_vba_structure("Example.bas", open(os.path.join(folder, "Example.bas"), encoding="ascii").read())


def check_csharp(source, exports):
    text = open(os.path.join(source, "bindings", "csharp", "IQXPilotSt.cs"), encoding="ascii").read()
    declared = {}
    pattern = re.compile(r"\[DllImport\(([^\]]*)\)\]\s*public\s+static\s+extern\s+(\w+)\s+(\w+)\(([^)]*)\);")
    for m in pattern.finditer(text):
        attributes, returns, name, arguments = m.groups()
        entry = re.search(r"EntryPoint\s*=\s*\"(\w+)\"", attributes)
        entry = entry.group(1) if entry else name
        check("CallingConvention = CallingConvention.Winapi" in attributes or
              "CallingConvention = CallingConvention.StdCall" in attributes,
              f"C#: {name}: not Winapi/StdCall (stdcall on x86)")
        check("ExactSpelling = true" in attributes, f"C#: {name}: ExactSpelling must be true (no A/W lookup)")
        check("CharSet = CharSet.Ansi" in attributes, f"C#: {name}: CharSet.Ansi expected")
        # Without it the thread's system error (which tells why 102 came) is lost before the caller reads it.
        check("SetLastError = true" in attributes, f"C#: {name}: SetLastError = true expected")
        check(returns == "int", f"C#: {name} returns {returns}")
        kinds = []
        for argument in filter(None, (a.strip() for a in arguments.split(","))):
            parts = argument.rsplit(None, 1)
            kind = CSHARP_TYPES.get(parts[0]) if len(parts) == 2 else None
            check(kind is not None, f"C#: {name}: argument '{argument}'")
            kinds.append(kind)
        if entry.endswith("_Utf8"):
            check(arguments.count("string") == 0 or entry == "StartQuodrix_Utf8",
                  f"C#: {entry}: UTF-8 texts must be byte[], not string (marshalled to the ANSI code page)")
        check(entry not in declared, f"C#: {entry} declared twice")
        declared[entry] = kinds
    compare("C#", declared, exports)
    check_codes("C#", [(n, int(v)) for n, v in re.findall(r"public const int (IQXP_\w+) = (-?\d+);", text)],
                header_codes(source))


def check_python(source, exports):
    path = os.path.join(source, "bindings", "python", "iqxpilotst.py")
    tree = ast.parse(open(path, encoding="ascii").read(), path)
    table = None
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(isinstance(t, ast.Name) and t.id == "_SIGNATURES" for t in node.targets):
            table = node.value
    if not check(isinstance(table, (ast.List, ast.Tuple)), "Python: no _SIGNATURES table"):
        return
    declared = {}
    for item in table.elts:
        name = item.elts[0].value
        restype = item.elts[1].attr if isinstance(item.elts[1], ast.Attribute) else item.elts[1].id
        check(restype == "c_int32", f"Python: {name} returns {restype}")
        kinds = []
        for argument in item.elts[2].elts:
            typename = argument.attr if isinstance(argument, ast.Attribute) else argument.id
            kind = PYTHON_TYPES.get(typename)
            check(kind is not None, f"Python: {name}: argument type {typename}")
            kinds.append(kind)
        declared[name] = kinds
    compare("Python", declared, exports)
    text = open(path, encoding="ascii").read()
    constants = []
    for node in tree.body:
        if isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name) \
                and node.targets[0].id.startswith("IQXP_"):
            value = node.value
            number = -value.operand.value if isinstance(value, ast.UnaryOp) and isinstance(value.op, ast.USub) \
                else getattr(value, "value", None)
            constants.append((node.targets[0].id, number))
    check_codes("Python", constants, header_codes(source))
    check(re.search(r"WinDLL if .*calcsize\(\"P\"\) == 4", text) is not None,
          "Python: the loader must be WinDLL for 32-bit, CDLL for 64-bit")
    # The example: at least valid Python that uses the binding's helpers and reads the thread's error.
    example_path = os.path.join(source, "bindings", "python", "example.py")
    example = open(example_path, encoding="ascii").read()
    try:
        ast.parse(example, example_path)
    except SyntaxError as error:
        fail(f"Python: example.py does not parse: {error}")
    for needed in ("iqxpilotst.daemon_path(", "ctypes.get_last_error()", '"examples", "desk.dat"'):
        check(needed in example, f"Python: example.py lacks {needed}")
    # The daemon follows Windows' bitness, not the interpreter's (ARCH).
    body = re.search(r"^def daemon_path\(.*?(?=^\S)", text + "\n#", re.M | re.S)
    check(body is not None and "windows_is_64bit()" in body.group(0) and "ARCH" not in body.group(0),
          "Python: daemon_path must pick the daemon by Windows' bitness (windows_is_64bit), not the interpreter's")
    check(re.search(r"loader\(path, use_last_error=True\)", text) is not None,
          "Python: the library must be loaded with use_last_error=True (the thread's error after each call)")


NODE_TYPES = {"const char *": "ptr", "int32_t": "i32", "uint8_t": "u8"}


def check_node(source, exports):
    """The Node binding's signature table (koffi prototypes) against the header, its convention choice, and
    the names its type declarations give."""
    folder = os.path.join(source, "bindings", "node")
    text = open(os.path.join(folder, "iqxpilotst.js"), encoding="ascii").read()
    declared = {}
    for m in re.finditer(r"'int32_t CALL (\w+)\(((?:[^)']|'\s*\+\s*')*)\)'", text):
        name, arguments = m.group(1), re.sub(r"'\s*\+\s*'", "", m.group(2))
        kinds = []
        for argument in filter(None, (a.strip() for a in arguments.split(","))):
            a = re.fullmatch(r"(const char \*|int32_t|uint8_t)\s*(\w+)", argument)
            if check(a is not None, f"Node: {name}: argument '{argument}'"):
                kinds.append(NODE_TYPES[a.group(1)])
        check(name not in declared, f"Node: {name} declared twice")
        declared[name] = kinds
    compare("Node", declared, exports)
    check(re.search(r"const convention = process\.arch === 'ia32' \? '__stdcall' : ''", text) is not None,
          "Node: the convention must be __stdcall in a 32-bit Node (process.arch 'ia32')")
    check(re.search(r"const arch = process\.arch === 'ia32' \? 'x86' : 'x64'", text) is not None,
          "Node: load() must take bin/x86 in a 32-bit Node, bin/x64 otherwise")
    types = open(os.path.join(folder, "iqxpilotst.d.ts"), encoding="ascii").read()
    typed = sorted(re.findall(r"^\s+(\w+)\([^)]*\): number;", types, re.M))
    check(typed == sorted(declared), f"Node: iqxpilotst.d.ts types {typed}, the module declares {sorted(declared)}")
    codes = header_codes(source)
    check_codes("Node", [(n, int(v)) for n, v in re.findall(r"^\s+(IQXP_\w+): (-?\d+),$", text, re.M)], codes)
    check_codes("Node types", [(n, int(v)) for n, v in re.findall(r"^export declare const (IQXP_\w+): (-?\d+);$",
                                                                   types, re.M)], codes)


# Faults the VBA check must catch, each made in the real module: (what, text replaced, replacement, a piece
# of the failure expected). The real module passes; each faulty copy must fail with that message.
VBA_FAULTS = [
    ("a type name as parameter", "ByVal currencyCode As String", "ByVal currency As String", "'currency' is a word"),
    ("a keyword as parameter, other case", "ByVal symbol As String", "ByVal STRING As String", "'STRING' is a word"),
    ("a reserved function name", "Public Function QXDaemonPath(", "Public Function Date(", "function 'Date'"),
    ("a Declare cut short", "(ByVal moduleName As String, ByVal windowKind As String) As Long",
     "(ByVal moduleName As String, ByVal windowKind As String", "malformed Declare"),
    ("a Declare without return type", "Function StopDaemon Lib \"IQXPilotSt.dll\" () As Long",
     "Function StopDaemon Lib \"IQXPilotSt.dll\" ()", "declares no return type"),
    ("an export missing from one branch", "Public Declare Function GetSystemLastError Lib \"IQXPilotSt.dll\" () As Long\n",
     "", "the #Else branch"),
    ("a system function missing from one branch",
     "Private Declare Function GetCurrentProcess Lib \"kernel32\" () As Long\n", "", "system functions differ"),
    ("a missing End If", "    End If\nEnd Function", "End Function", "closes If"),
    ("a missing #End If", "#End If\n' The _Utf8", "' The _Utf8", "left open"),
    ("a stray End Sub", "End Function\n\n' True on", "End Function\nEnd Sub\n\n' True on", "closes nothing"),
    ("PtrSafe in the 32-bit branch", "Public Declare Function StopDaemon", "Public Declare PtrSafe Function StopDaemon",
     "PtrSafe only"),
    ("a pointer as Long under VBA7", "StartDaemon_Utf8 Lib \"IQXPilotSt.dll\" (ByVal exePath As LongPtr",
     "StartDaemon_Utf8 Lib \"IQXPilotSt.dll\" (ByVal exePath As Long", "StartDaemon_Utf8 takes"),
]


def check_vba_faults(source):
    """The VBA check against the table of faults: each must be reported."""
    global FAILURES
    exports = header_exports(source)
    text = open(os.path.join(source, "bindings", "vba", "IQXPilotSt.bas"), encoding="ascii").read().replace("\r\n", "\n")
    missed = []
    for what, old, new, expected in VBA_FAULTS:
        # Replace the occurrence in the #Else branch when the text is in both (the last one).
        at = text.rfind(old)
        if at < 0:
            missed.append(f"{what}: the text to replace is not in the module: {old!r}")
            continue
        faulty = text[:at] + new + text[at + len(old):]
        saved, FAILURES = FAILURES, []
        with open(os.devnull, "w") as quiet:
            stdout, sys.stdout = sys.stdout, quiet
            try:
                check_vba_text("IQXPilotSt.bas", faulty, exports)
            finally:
                sys.stdout = stdout
        found, FAILURES = FAILURES, saved
        if not any(expected in f for f in found):
            missed.append(f"{what}: expected a failure with '{expected}', got {found}")
        else:
            print(f"caught: {what}: {next(f for f in found if expected in f)}")
    for m in missed:
        fail("VBA check missed " + m)
    print(f"VBA check: {len(VBA_FAULTS) - len(missed)} of {len(VBA_FAULTS)} faults caught")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["binaries", "bindings", "vba-faults"])
    parser.add_argument("--source", required=True)
    parser.add_argument("--x64")
    parser.add_argument("--x86")
    options = parser.parse_args()
    if options.what == "binaries":
        check_binaries(options.source, {"x64": options.x64, "x86": options.x86})
    elif options.what == "vba-faults":
        check_vba_faults(options.source)
    else:
        exports = header_exports(options.source)
        for checker in (check_vba, check_csharp, check_python, check_node):
            checker(options.source, exports)
        print(f"bindings: {len(exports)} exports checked in VBA (both branches), C#, Python and Node")
    if FAILURES:
        print(f"{len(FAILURES)} failure(s)")
        return 1
    print("all checks hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
