#!/usr/bin/env bash
# The SDK zip as an integrator uses it: built by scripts/package.sh from this build tree, unzipped into an
# empty folder, then, from the unzipped files only, against the packaged simulator (registered once, started
# by the first daemon through COM):
#   x64  the packaged x64 qxpilot drives the packaged daemon through a session (start-daemon, start, add-module,
#        pilot and pilot --windows each reaching the simulator's window per its journal, stop); then each
#        runnable example AS SHIPPED, unchanged: examples/c/session.c compiled against include/ and lib/x64 (both
#        import libraries), and bindings/csharp/Example.cs (compiled by mcs, run by a Windows .NET runtime) and
#        bindings/node/example.js (run by a Windows Node.js with koffi), each a whole session piloting through
#        PilotQuodrixWindows whose value must reach a Vista window of the example's own group in the journal and
#        be logged as sent, in the log folder the example was given (a folder holding a blank); qxpilot why reads
#        the qxpilot session's log as its last pilot reaching the window; the C program compiled against lib/x86
#        links, importing the undecorated names.
#   x86  the same with the packaged x86 qxpilot and the x86 C, .NET and Node programs; exit 77 (skipped) where
#        this machine cannot run 32-bit programs.
# The runtimes come from scripts/runtimes.sh (fetched once into the build tree). Everything started is stopped
# at the end, also on failure.
#   package-test.sh BUILD_DIR x64|x86
set -euo pipefail
build=$(realpath -- "$1") arch=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$arch" = x86 ] && [ "${QX_X86_RUNNABLE:-0}" != 1 ]; then
    echo "SKIPPED: this machine cannot run 32-bit programs (kernel without 32-bit emulation or no wine32:i386);"
    echo "the x86 half of the package is linked and checked by the x64 package test only"
    exit 77
fi

export WINEPREFIX=$build/wineprefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Unzipped on the prefix's C: drive, below the prefix's own folders alone, as an integrator unzips it on a
# machine: register-url --all-users and the links judge the folders above the kit and the mapping file, and the
# clone may be anywhere (below /tmp, which Wine shows as writable by everyone: it does not model the sticky bit).
work=$WINEPREFIX/drive_c/qxtests/package-test/$arch
rm -rf "$work"; mkdir -p "$work/dist" "$work/unzipped" "$work/app" "$work/logs"
for f in "$work" "$(dirname "$work")" "$(dirname "$(dirname "$work")")"; do chmod 755 "$f"; done

zip=$(bash "$root/scripts/package.sh" --build "$build" --out "$work/dist" --no-build | tail -n 1)
echo "package: $zip ($(stat -c %s "$zip") bytes)"
(cd "$work/unzipped" && unzip -q "$zip")
sdk=$(echo "$work/unzipped"/QXPilot-*)
[ -d "$sdk" ] || { echo "FAIL: the zip holds no QXPilot-<version> folder"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# What the zip must hold.
for f in QUICKSTART.txt include/IQXPilotSt.h tools/Velo.exe \
         bin/x64/QXPilotSt.exe bin/x64/IQXPilotSt.dll bin/x64/qxpilot.exe bin/x64/QXBridge.exe bin/x64/QXLinkOpener.exe \
         bin/x86/QXPilotSt.exe bin/x86/IQXPilotSt.dll bin/x86/qxpilot.exe bin/x86/QXBridge.exe bin/x86/QXLinkOpener.exe \
         lib/x64/libIQXPilotSt.dll.a lib/x64/IQXPilotSt.lib lib/x64/IQXPilotSt.def \
         lib/x86/libIQXPilotSt.dll.a lib/x86/IQXPilotSt.lib lib/x86/IQXPilotSt.def \
         bindings/vba/IQXPilotSt.bas bindings/vba/Example.bas bindings/csharp/IQXPilotSt.cs bindings/csharp/Example.cs \
         bindings/python/iqxpilotst.py bindings/python/example.py bindings/node/iqxpilotst.js \
         bindings/node/iqxpilotst.d.ts bindings/node/example.js bindings/node/package.json bindings/node/README.md \
         docs/integrators.md docs/client-api.md docs/troubleshooting.md docs/fdc3-and-hyperlinks.md docs/deployment.md \
         examples/desk.dat examples/bridge.ini examples/c/session.c fdc3/qxpilot-adapter.appd.json \
         fdc3/qxpilot-adapter.html; do
    [ -f "$sdk/$f" ] || fail "missing $f"
done
version=$(basename "$sdk"); version=${version#QXPilot-}
grep -q "^project(QXPilot VERSION $version" "$root/CMakeLists.txt" || fail "zip version $version is not the project's"
unzip -Z1 "$zip" | sed 's|^[^/]*/||' | grep -v '/$' | sort >"$work/contents.txt"
echo "contents: $(wc -l <"$work/contents.txt") files"; sed "s/^/  /" "$work/contents.txt"

# The C program against the package only: both architectures, both import library formats.
declare -A cc=([x64]=x86_64-w64-mingw32-gcc-posix [x86]=i686-w64-mingw32-gcc-posix)
for a in x64 x86; do
    for lib in libIQXPilotSt.dll.a IQXPilotSt.lib; do
        exe=$work/app/$a/session-${lib%%.*}.exe
        mkdir -p "$work/app/$a"
        if "${cc[$a]}" -std=c99 -Wall -Werror -static -I "$sdk/include" "$sdk/examples/c/session.c" \
               "$sdk/lib/$a/$lib" -o "$exe"; then
            imports=$(llvm-readobj --coff-imports "$exe" | awk '/Name: IQXPilotSt.dll/{f=1;next} /Name:/{f=0} f&&/Symbol:/{print $2}' | sort | tr '\n' ' ')
            [ "$imports" = "AddPilotingModule GetSystemLastError PilotQuodrix PilotQuodrixWindows StartDaemon StartQuodrix StopDaemon " ] ||
                fail "$a session linked with $lib imports: $imports"
        else
            fail "$a session does not link against $lib"
        fi
    done
    cp "$sdk/bin/$a/IQXPilotSt.dll" "$work/app/$a/"
done

win() { winepath -w "$1" 2>/dev/null; }
qxpilot=$sdk/bin/$arch/qxpilot.exe velo=$sdk/tools/Velo.exe
run() { timeout 120 wine "$@" </dev/null; }
journal=$work/velo.journal
config=$work/qxpilot.dat
printf '[Extension_A]\r\nPlace=25\r\nQXSymbol=SYMBOL\r\nQXExtension=.XP\r\n' >"$config"

# The Windows runtimes of the bindings, at their exact versions (cached in the build tree).
bash "$root/scripts/runtimes.sh" "$build"
runtimes=$build/runtimes
declare -A node_arch=([x64]=x64 [x86]=x86) dotnet_arch=([x64]=x64 [x86]=x86)

registered=""
cleanup() {
    set +e
    timeout 60 wine "$qxpilot" stop </dev/null >/dev/null 2>&1
    if [ -n "$registered" ]; then
        timeout 30 wine "$velo" --signal quit </dev/null >/dev/null 2>&1
        timeout 30 wine "$velo" /UnregServer </dev/null >/dev/null 2>&1
    fi
}
trap cleanup EXIT

# Whether the journal shows VALUE piloted into a window of the group named GROUP (its key from IGroups.Add), by
# the call CALL ("IChartWindow.Pilot"; default: any kind's Pilot).
piloted() {
    awk -F'\t' -v name="$1" -v value="$2" -v call="${3:-}" '
        { sub(/\r$/, "") }
        $1 == "IGroups.Add" {
            named = 0; key = ""
            for (i = 2; i <= NF; i++) { if ($i == "name=" name) named = 1; if ($i ~ /^key=/) key = substr($i, 5) }
            if (named && key != "") keys[key] = 1
        }
        (call == "" ? $1 ~ /Window\.Pilot$/ : $1 == call) {
            group = ""; v = ""
            for (i = 2; i <= NF; i++) { if ($i ~ /^group=/) group = substr($i, 7); if ($i ~ /^value=/) v = substr($i, 7) }
            if ((group in keys) && v == value) found = 1
        }
        END { exit !found }' "$journal" 2>/dev/null
}

echo "== $arch qxpilot, packaged daemon and simulator"
run "$velo" /RegServer --journal "$(win "$journal")" >"$work/velo-register.out" 2>&1 || fail "Velo /RegServer"
registered=1
# Output goes through files, never pipes: a daemon started by a command inherits its Unix descriptors under
# Wine, and a reader of a pipe would wait for the daemon's end; a Windows Node cannot write to a pipe at all.
step() {
    if ! run "$qxpilot" "$@" >"$work/step.out" 2>&1; then fail "qxpilot $*: $(cat "$work/step.out")"; return 1; fi
    echo "qxpilot $*: $(cat "$work/step.out")"
}
step start-daemon --log-dir "$(win "$work/logs")" &&
    step start 127.0.0.1 7001 "$(win "$config")" &&
    step add-module Desk FullQuote &&
    step pilot --place 25 --market 1 --symbol ABC || true
for _ in $(seq 1 300); do grep -q "IFullQuoteWindow.Pilot" "$journal" 2>/dev/null && break; sleep 0.1; done
grep -q $'IFullQuoteWindow.Pilot\t.*value=ABC.XP' "$journal" 2>/dev/null ||
    fail "the simulator's window was not piloted to ABC.XP: $(cat "$journal" 2>/dev/null | tail -n 5)"
# The same through PilotQuodrixWindows, for the module's one kind.
step pilot --windows FullQuote --place 25 --market 1 --symbol KINDS || true
for _ in $(seq 1 300); do grep -q $'IFullQuoteWindow.Pilot\t.*value=KINDS.XP' "$journal" 2>/dev/null && break; sleep 0.1; done
grep -q $'IFullQuoteWindow.Pilot\t.*value=KINDS.XP' "$journal" 2>/dev/null ||
    fail "pilot --windows FullQuote did not reach the simulator's window: $(cat "$journal" 2>/dev/null | tail -n 5)"
step stop || true
# The stop request returns once the daemon has let go of the terminal; it writes its last lines as it exits,
# after that: wait for them (bounded), as for the journal above.
for _ in $(seq 1 300); do grep -q "Exiting QXPilot" "$work/logs"/qxpilotst_*.log 2>/dev/null && break; sleep 0.1; done
grep -q "Exiting QXPilot" "$work/logs"/qxpilotst_*.log 2>/dev/null || fail "the daemon did not log its end"
# The kit's qxpilot why reads that log as an integrator would: the pilot reached the window (exit status 0).
if step why --log-dir "$(win "$work/logs")"; then
    grep -q "REACHED 1 window" "$work/step.out" || fail "qxpilot why did not see ABC.XP reach the window"
fi
# The kit's bridge mapping as shipped: clean, and a hyperlink for a Paris ISIN maps to one pilot request.
step check-bridge "$(win "$sdk/examples/bridge.ini")" || true
if step bridge-dry-run --config "$(win "$sdk/examples/bridge.ini")" --url "qxpilot:pilot?isin=FR0000120271&mic=XPAR"; then
    grep -q "^PilotQuodrix(" "$work/step.out" || fail "bridge-dry-run printed no pilot request: $(cat "$work/step.out")"
fi
# The kit's link commands, the daemon stopped: the kit's qxpilot registers the scheme (for the machine: Wine's
# shell reads no per-user scheme) with the kit's QXLinkOpener.exe, Wine's shell opens a link with it, and the link
# pilots nothing and starts nothing (exit status 100), which its line in the link log says; then the scheme is
# removed. The mapping shows no message box: nobody is there to answer it.
links=$work/links; mkdir -p "$links"
sed -e "s|^LogDir=.*|LogDir=$(win "$links" | sed 's/\\/\\\\/g')|" -e "s|^ShowRefusals=.*|ShowRefusals=no|" \
    "$sdk/examples/bridge.ini" >"$work/bridge.ini"
grep -q "^ShowRefusals=no" "$work/bridge.ini" || fail "the kit's bridge.ini has no ShowRefusals line to turn off"
if step register-url --all-users --config "$(win "$work/bridge.ini")"; then
    grep -qF "$(win "$sdk/bin/$arch/QXLinkOpener.exe")\" --config" "$work/step.out" ||
        fail "register-url did not register the kit's QXLinkOpener.exe: $(cat "$work/step.out")"
    status=0; run start /wait "qxpilot:pilot?isin=FR0000120271&mic=XPAR" >"$work/link.out" 2>&1 || status=$?
    [ "$status" = 100 ] || fail "a link with no daemon exited with $status, not 100: $(cat "$work/link.out")"
    grep -q ' no-daemon "qxpilot:pilot?isin=FR0000120271&mic=XPAR": ' "$links/qxpilot-links.log" 2>/dev/null ||
        fail "the link log has no no-daemon line: $(cat "$links/qxpilot-links.log" 2>/dev/null)"
    # No daemon serves this Wine session afterwards: stop finds none (100).
    status=0; run "$qxpilot" stop >"$work/link.out" 2>&1 || status=$?
    [ "$status" = 100 ] || fail "after a link, stop exited with $status (a link started a daemon?): $(cat "$work/link.out")"
    step unregister-url --all-users || true
fi


# Each example as shipped: it starts the daemon of Windows' bitness from the kit, loads examples/desk.dat by
# its full path, registers its own group for Vista and Chart, pilots ISIN=XS0000000017.PA into the group's windows
# (PilotQuodrix) and ISIN=FR0000120271.PA into its Chart window only (PilotQuodrixWindows), then says where to
# look. The values must be in the journal for that group, the second one in no Vista window, and the first one
# logged as sent in the folder given.
value=ISIN=XS0000000017.PA
chart_value=ISIN=FR0000120271.PA
example() {  # NAME GROUP PROGRAM... : runs the example with its log folder last; checks what it did
    local name=$1 group=$2 logs="$work/logs $1"; shift 2
    mkdir -p "$logs"
    local started=$SECONDS status=0
    run "$@" "$(win "$logs")" >"$work/$name.out" 2>&1 || status=$?
    echo "-- $name ($((SECONDS - started)) s, exit status $status):"; sed 's/^/   /' "$work/$name.out"
    [ $status -eq 0 ] || fail "the $name example exited with $status"
    grep -q "^Daemon log: .*logs $name\\\\qxpilotst_[0-9]\{8\}\.log" "$work/$name.out" ||
        fail "the $name example did not say where its log is"
    grep -qF "Value sent to quodrix : [$value]" "$logs"/qxpilotst_*.log 2>/dev/null ||
        fail "the $name example's log (in \"$logs\") does not show the value sent: $(tail -n 5 "$logs"/qxpilotst_*.log 2>/dev/null)"
    piloted "$group" "$value" IVistaWindow.Pilot || fail "the journal shows no Vista window of group $group piloted to $value"
    piloted "$group" "$chart_value" IChartWindow.Pilot ||
        fail "the journal shows no Chart window of group $group piloted to $chart_value"
    ! piloted "$group" "$chart_value" IVistaWindow.Pilot ||
        fail "the journal shows the Vista window of group $group piloted to $chart_value, meant for charts only"
}

echo "== $arch examples from the kit: C, .NET, Node"
example c CDesk "$work/app/$arch/session-libIQXPilotSt.exe" "$(win "$sdk")"

# .NET: Example.cs with the binding, compiled by mcs for the architecture, run by the runtime of that bitness.
dotnet=$runtimes/dotnet-${dotnet_arch[$arch]}
netcore=$(ls "$dotnet/shared/Microsoft.NETCore.App")
mkdir -p "$work/app/$arch/dotnet"
if mcs -nologo -warnaserror+ -platform:$arch -target:exe -out:"$work/app/$arch/dotnet/Example.dll" \
       "$sdk/bindings/csharp/IQXPilotSt.cs" "$sdk/bindings/csharp/Example.cs"; then
    printf '{"runtimeOptions":{"framework":{"name":"Microsoft.NETCore.App","version":"%s"}}}\n' "$netcore" \
        >"$work/app/$arch/dotnet/Example.runtimeconfig.json"
    echo ".NET Core $netcore ($arch)"
    example dotnet CSharpDesk "$dotnet/dotnet.exe" "$(win "$work/app/$arch/dotnet/Example.dll")" "$(win "$sdk")"
else
    fail "Example.cs does not compile for $arch"
fi

# Node: example.js run in place; koffi found through NODE_PATH, as "npm install" in bindings/node would.
node=$runtimes/node-${node_arch[$arch]}/node.exe
echo "Node $(grep -o '"version": *"[^"]*"' "$runtimes/node-${node_arch[$arch]}/package.json" | head -n 1) ($arch)"
export NODE_PATH
NODE_PATH=$(win "$runtimes/node_modules")
example node NodeDesk "$node" "$(win "$sdk/bindings/node/example.js")"

# The bindings' declarations where they can go wrong (failure codes through null and empty texts, the thread's
# system error after a failed launch, the daemon of Windows' bitness), with no daemon running.
echo "== $arch bindings: failure codes, system error, daemon path"
run "$qxpilot" stop >/dev/null 2>&1 || true
if mcs -nologo -warnaserror+ -platform:$arch -target:exe -out:"$work/app/$arch/dotnet/BindingErrors.dll" \
       "$sdk/bindings/csharp/IQXPilotSt.cs" "$root/tests/sdk/bindings/BindingErrors.cs"; then
    cp "$work/app/$arch/dotnet/Example.runtimeconfig.json" "$work/app/$arch/dotnet/BindingErrors.runtimeconfig.json"
    run "$dotnet/dotnet.exe" "$(win "$work/app/$arch/dotnet/BindingErrors.dll")" "$(win "$sdk")" \
        >"$work/binding-errors-dotnet.out" 2>&1 || fail "C# binding: $(grep -c '^FAIL' "$work/binding-errors-dotnet.out") case(s) failed"
    sed 's/^/   C#   /' "$work/binding-errors-dotnet.out"
else
    fail "BindingErrors.cs does not compile for $arch"
fi
run "$node" "$(win "$root/tests/sdk/bindings/binding-errors.js")" "$(win "$sdk")" "$(win "$work/binding-errors-node.out")" \
    >"$work/binding-errors-node.stderr" 2>&1 || fail "Node binding: $(cat "$work/binding-errors-node.stderr")"
sed 's/^/   Node /' "$work/binding-errors-node.out" 2>/dev/null || fail "Node binding: no results written"
grep -q '^0 failure(s)' "$work/binding-errors-node.out" 2>/dev/null || fail "Node binding: cases failed"

timeout 30 wine "$velo" --signal quit </dev/null >/dev/null 2>&1
run "$velo" /UnregServer >/dev/null 2>&1 || fail "Velo /UnregServer"
registered=""

# The kit's bridge: its own QXBridge.exe of this architecture starts the kit's daemon, registers the example
# mapping's modules and pilots two intents to the kit's simulator.
echo "== $arch QXBridge.exe from the kit"
python3 "$root/tests/bridge/kit-bridge.py" "$build" "package-test/$arch/bridge" 0 \
    "$sdk/bin/$arch" "$velo" "$sdk/examples" || fail "the kit's QXBridge.exe ($arch)"

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "package test ($arch) passed"
