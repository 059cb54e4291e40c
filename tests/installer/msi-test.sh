#!/usr/bin/env bash
# The MSI packages as desk IT deploys them, under Wine, in a fresh prefix of the test's own (created here, every
# Wine process of it ended and the prefix removed at the end, also on failure):
#   x64  both versions built by scripts/package.sh from this build tree (the project's and an older one), signed
#        with a throwaway certificate, the project's time-stamped by a local time-stamp server (tsa.py): the
#        packages and every installed program verify against it, with the time stamp, and neither a tampered copy
#        nor another certificate does. The older version installed with ADDLOCAL=ALL and a mapping
#        file; the newer one installed over it with a plain command line: one product, the new files in place,
#        the features and the mapping file kept, the scheme's command runs the windowless QXLinkOpener.exe (its PE
#        header says Windows GUI), the logon start names QXBridge.exe with the mapping file. A link opened by
#        Wine's start pilots the simulator through the installed daemon and library; a refused one is logged and
#        shows no box (the mapping turns boxes off). Uninstalled: no file under Program Files\QXPilot, no scheme,
#        no logon start, no key of ours; the desk's mapping file and logs are still there. A user's own
#        registration beside the installer's scheme is taken (the installer's key is ours). Then: a plain install
#        is Core alone, with the default mapping file, to which Links is added and removed again; meanwhile a
#        default mapping file a neighbour planted (writable by others, or another account's) is refused by the
#        installed links and bridge, and the desk's own is used; the older package over the newer is refused;
#        the x86 package is refused on 64-bit Windows.
#   x86  the x86 package, unsigned (which package.sh says in one line), in a 32-bit prefix (32-bit Windows):
#        installed with ADDLOCAL=ALL, a link pilots the x86 simulator through the installed x86 daemon and
#        library, uninstalled clean. Exit 77 (skipped) where this machine cannot run 32-bit programs.
# msiexec's exit status reaches the shell modulo 256: 1603 (a refused install) is 67 here.
# Prints the packages' sizes and the install, upgrade and uninstall times.
#   msi-test.sh BUILD_DIR x64|x86
set -euo pipefail
build=$(realpath -- "$1") arch=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$arch" = x86 ] && [ "${QX_X86_RUNNABLE:-0}" != 1 ]; then
    echo "SKIPPED: this machine cannot run 32-bit programs (kernel without 32-bit emulation or no wine32:i386)"
    exit 77
fi

work=$build/msi-test/$arch
prefix=$work/prefix
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
tsa_pid=""
cleanup() {
    set +e
    [ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null
    # Every Wine process of the test's own prefix, then the prefix: nothing of ours runs on.
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    rm -rf "$prefix"
}
# A prefix left by an earlier run that was killed goes first, with whatever still runs in it.
[ -d "$prefix" ] && cleanup
rm -rf "$work"; mkdir -p "$work"
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

# ---- The packages.
project_version=$(sed -n 's/^project(QXPilot VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
package() {  # OUT [VERSION]: runs package.sh, its output in OUT.log
    local out=$1; shift
    bash "$root/scripts/package.sh" --build "$build" --no-build --out "$out" ${1:+--version "$1"} >"$out.log" 2>&1 ||
        { cat "$out.log"; echo "FAIL: scripts/package.sh"; exit 1; }
    grep -E "\.msi: [0-9]+ bytes|^(un)?signed: " "$out.log" | sed 's/^/   /'
}

if [ "$arch" = x64 ]; then
    # A throwaway code-signing certificate, and another one that signed nothing.
    for name in signer stranger; do
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=QXPilot test $name" \
            -addext extendedKeyUsage=codeSigning -keyout "$work/$name.key" -out "$work/$name.pem" >/dev/null 2>&1
    done
    export QX_SIGN_PASSWORD=test-$$-$RANDOM
    openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -out "$work/signer.pfx" \
        -passout env:QX_SIGN_PASSWORD
    export QX_SIGN_PFX=$work/signer.pfx
    # A time-stamp server of the test's own (none is reachable from here), with its throwaway certificate.
    mkdir -p "$work/tsa"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=QXPilot test TSA" \
        -addext "extendedKeyUsage=critical,timeStamping" -keyout "$work/tsa/tsa.key" -out "$work/tsa/tsa.pem" >/dev/null 2>&1
    printf '[tsa]\ndefault_tsa = tsa_config\n[tsa_config]\nserial = ./serial\nsigner_digest = sha256\n%s\n%s\n' \
        'default_policy = 1.2.3.4.1' 'digests = sha256, sha384, sha512' >"$work/tsa/tsa.cnf"
    echo 01 >"$work/tsa/serial"
    python3 "$root/tests/installer/tsa.py" "$work/tsa" >"$work/tsa/port" 2>"$work/tsa/errors" </dev/null &
    tsa_pid=$!
    for _ in $(seq 1 100); do [ -s "$work/tsa/port" ] && break; sleep 0.1; done
    [ -s "$work/tsa/port" ] || { cat "$work/tsa/errors"; echo "FAIL: the time-stamp server did not start"; exit 1; }
    # An older version than the project's: the last non-zero part of its version, less one (1.0.0: 0.99.0).
    IFS=. read -r major minor patch <<<"$project_version"
    if [ "$patch" -gt 0 ]; then old=$major.$minor.$((patch - 1))
    elif [ "$minor" -gt 0 ]; then old=$major.$((minor - 1)).0
    else old=$((major - 1)).99.0; fi
    package "$work/old" "$old"
    QX_SIGN_TIMESTAMP=http://127.0.0.1:$(head -n 1 "$work/tsa/port")/ package "$work/new"
    unset QX_SIGN_PFX QX_SIGN_PASSWORD
    grep -q "^signed: every EXE and DLL.*, time-stamped by http://127.0.0.1:" "$work/new.log" ||
        fail "package.sh did not say that it signed and time-stamped"
    old_msi=$work/old/QXPilot-$old-x64.msi
    new_msi=$work/new/QXPilot-$project_version-x64.msi
    msi=$new_msi
else
    package "$work/new"
    [ "$(grep -c "signed" "$work/new.log")" = 1 ] && grep -q "^unsigned: QX_SIGN_PFX and QX_SIGN_PASSWORD are not set" \
        "$work/new.log" || fail "an unsigned build is not said in one line: $(cat "$work/new.log")"
    msi=$work/new/QXPilot-$project_version-x86.msi
fi
mkdir -p "$work/kit"
(cd "$work/kit" && unzip -q "$work/new/QXPilot-$project_version.zip")
kit=$work/kit/QXPilot-$project_version

verify() {  # FILE CA [stamped]: osslsigncode verify's verdict; "stamped": its time stamp must verify too
    osslsigncode verify -CAfile "$2" ${3:+-TSA-CAfile "$work/tsa/tsa.pem"} -in "$1" >"$work/verify.out" 2>&1 &&
        { [ -z "${3:-}" ] || grep -q "Timestamp Server Signature verification: ok" "$work/verify.out"; }
}
if [ "$arch" = x64 ]; then
    echo "== signatures"
    verify "$old_msi" "$work/signer.pem" && ok "$(basename "$old_msi") verifies" ||
        fail "$(basename "$old_msi"): $(tail -n 3 "$work/verify.out")"
    for f in "$new_msi" "$work/new/QXPilot-$project_version-x86.msi"; do
        verify "$f" "$work/signer.pem" stamped && ok "$(basename "$f") verifies, with its time stamp" ||
            fail "$(basename "$f"): $(tail -n 3 "$work/verify.out")"
    done
    # The verification means something: another certificate, or one changed byte, and it fails.
    verify "$new_msi" "$work/stranger.pem" && fail "the package verifies against a certificate that did not sign it"
    cp "$new_msi" "$work/tampered.msi"
    printf 'X' | dd of="$work/tampered.msi" bs=1 seek=$(($(stat -c %s "$new_msi") / 2)) conv=notrunc 2>/dev/null
    verify "$work/tampered.msi" "$work/signer.pem" && fail "a changed package still verifies"
    for f in "$kit"/bin/*/*.exe "$kit"/bin/*/*.dll "$kit"/tools/Velo.exe; do
        verify "$f" "$work/signer.pem" stamped ||
            fail "the kit's ${f#"$kit"/} is not signed and time-stamped: $(tail -n 2 "$work/verify.out")"
    done
fi

# ---- A fresh prefix of the test's own: 64-bit Windows, or 32-bit Windows for the x86 package.
echo "== a fresh Wine prefix ($arch)"
started=$SECONDS
if [ "$arch" = x86 ]; then export WINEARCH=win32; fi
bash "$root/scripts/wine-prefix.sh" init "$prefix" >"$work/prefix.out" 2>&1 || { cat "$work/prefix.out"; exit 1; }
bash "$root/scripts/wine-prefix.sh" start "$prefix"
echo "   made in $((SECONDS - started)) s"
drive=$prefix/drive_c
view=(); [ "$arch" = x64 ] && view=(/reg:64)
win() { winepath -w "$1" 2>/dev/null; }
# A registry value's data (NAME "" for the key's default), or exit status 1 when the key or value is missing.
regval() {
    local out
    if [ -z "$2" ]; then out=$(timeout 60 wine reg query "$1" /ve "${view[@]}" </dev/null 2>/dev/null) || return 1
    else out=$(timeout 60 wine reg query "$1" /v "$2" "${view[@]}" </dev/null 2>/dev/null) || return 1; fi
    printf '%s\n' "$out" | tr -d '\r' | sed -n 's/^    .*    REG_[A-Z_]*    \{0,1\}//p' | head -n 1
}
regkey() { timeout 60 wine reg query "$1" "${view[@]}" </dev/null >/dev/null 2>&1; }
expect_value() {  # KEY NAME DATA
    local got
    if got=$(regval "$1" "$2"); then
        [ "$got" = "$3" ] && ok "$1 ${2:-(default)} = $3" || fail "$1 ${2:-(default)} is [$got], not [$3]"
    else
        fail "$1 ${2:-(default)} is missing"
    fi
}
# msiexec's exit status (modulo 256) and its time; its log in the work folder.
msiexec_run() {  # NAME ARGS...
    local name=$1 status=0 t0 ms; shift
    t0=$(date +%s%N)
    timeout 300 wine msiexec "$@" /qn /l*v "$(win "$work/$name.log")" </dev/null >/dev/null 2>&1 || status=$?
    ms=$((($(date +%s%N) - t0) / 1000000))
    printf '   msiexec %s: exit status %s, %d.%02d s\n' "$name" "$status" $((ms / 1000)) $((ms % 1000 / 10))
    return $status
}

pf=$drive/"Program Files"/QXPilot
scheme='HKLM\Software\Classes\qxpilot'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
own_key='HKLM\Software\QXPilot'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
product_code() { sed -n "s/^$(basename "$1"): .*product code \({[0-9A-F-]*}\).*/\1/p" "$(dirname "$1").log"; }
# How many entries of the installed programs are QXPilot's.
installed_entries() {
    timeout 60 wine reg query "$uninstall_key" /s "${view[@]}" </dev/null 2>/dev/null | tr -d '\r' |
        grep -c "^    DisplayName    REG_SZ    QXPilot$" || true
}
expected_files() {  # the package's files, relative to Program Files\QXPilot
    local files=(QXPilotSt.exe IQXPilotSt.dll qxpilot.exe QXLinkOpener.exe QXBridge.exe README.txt
                 docs/deployment.md docs/fdc3-and-hyperlinks.md docs/configuration.md docs/troubleshooting.md
                 docs/integrators.md docs/client-api.md examples/bridge.ini examples/desk.dat)
    [ "$arch" = x64 ] && files+=(x86/IQXPilotSt.dll)
    printf '%s\n' "${files[@]}" | sort
}

# The desk's own files: a mapping file (in a folder with a blank) whose links show no box (nobody is here to
# answer one), with its log folder; and a file where the default mapping file goes, which no install may touch.
desk=$drive/"Desk Files"
mkdir -p "$desk/logs" "$drive/ProgramData/QXPilot"
sed -e 's|^LogDir=.*|LogDir=C:\\Desk Files\\logs|' -e 's|^ShowRefusals=.*|ShowRefusals=no|' \
    "$root/examples/bridge.ini" >"$desk/bridge.ini"
grep -q '^ShowRefusals=no' "$desk/bridge.ini" || fail "examples/bridge.ini has no ShowRefusals line"
cp "$root/examples/desk.dat" "$desk/"
printf '; the desk'"'"'s own\r\n' >"$drive/ProgramData/QXPilot/bridge.ini"
cp "$desk/bridge.ini" "$work/desk-bridge.ini"
cp "$drive/ProgramData/QXPilot/bridge.ini" "$work/default-bridge.ini"
mapping='C:\Desk Files\bridge.ini'

echo "== install$([ "$arch" = x64 ] && echo " $old, then $project_version over it")"
if [ "$arch" = x64 ]; then
    msiexec_run install /i "$(win "$old_msi")" ADDLOCAL=ALL "MAPPING=$mapping" || fail "installing $old"
    grep -q "^QXPilot $old (x64)" "$pf/README.txt" 2>/dev/null || fail "$old is not installed"
    msiexec_run upgrade /i "$(win "$new_msi")" || fail "the upgrade to $project_version"
    [ "$(installed_entries)" = 1 ] && ok "one QXPilot in the installed programs" ||
        fail "$(installed_entries) QXPilot entries in the installed programs"
    regkey "$uninstall_key\\$(product_code "$old_msi")" && fail "the older product is still registered"
    regkey "$uninstall_key\\$(product_code "$new_msi")" || fail "the newer product is not registered"
    expect_value "$own_key" Version "$project_version"
else
    msiexec_run install /i "$(win "$msi")" ADDLOCAL=ALL "MAPPING=$mapping" || fail "installing the x86 package"
fi

echo "== what is where"
(cd "$pf" 2>/dev/null && find . -type f | sed 's|^\./||' | sort) >"$work/installed.txt"
expected_files >"$work/expected.txt"
diff "$work/expected.txt" "$work/installed.txt" >"$work/files.diff" && ok "Program Files\\QXPilot holds the package's $(wc -l <"$work/expected.txt") files" ||
    fail "Program Files\\QXPilot differs from the package's list: $(cat "$work/files.diff")"
# The newer version's own files (the README names its version; the programs are the kit's of the same build).
grep -q "^QXPilot $project_version ($arch)" "$pf/README.txt" 2>/dev/null || fail "the README is not $project_version's"
for f in QXPilotSt.exe IQXPilotSt.dll qxpilot.exe QXLinkOpener.exe QXBridge.exe; do
    cmp -s "$pf/$f" "$kit/bin/$arch/$f" || fail "the installed $f is not the package's"
done
[ "$arch" = x64 ] && { cmp -s "$pf/x86/IQXPilotSt.dll" "$kit/bin/x86/IQXPilotSt.dll" || fail "x86\\IQXPilotSt.dll is not the x86 library"; }
llvm-readobj --file-headers "$pf/QXLinkOpener.exe" | grep -q "Subsystem: IMAGE_SUBSYSTEM_WINDOWS_GUI" &&
    ok "QXLinkOpener.exe is a Windows GUI program" || fail "the installed QXLinkOpener.exe is not a GUI program"
if [ "$arch" = x64 ]; then
    unsigned=0
    for f in "$pf"/*.exe "$pf"/*.dll "$pf"/x86/*.dll; do
        verify "$f" "$work/signer.pem" stamped || { fail "the installed ${f#"$pf"/} does not verify"; unsigned=1; }
    done
    [ $unsigned = 1 ] || ok "every installed program and library verifies"
fi
opener='"C:\Program Files\QXPilot\QXLinkOpener.exe"'
expect_value "$scheme" "" "URL:QXPilot link"
expect_value "$scheme" "URL Protocol" ""
expect_value "$scheme\\DefaultIcon" "" "$opener,0"
expect_value "$scheme\\shell\\open\\command" "" "$opener --config \"$mapping\" \"%1\""
expect_value "$run_key" "QXPilot Bridge" "\"C:\\Program Files\\QXPilot\\QXBridge.exe\" --config \"$mapping\""
expect_value "$own_key" Mapping "$mapping"
# The installer's scheme is ours: a user's own registration beside it hides no other program's (register-url
# --user refuses to hide one), and the user's is removed again.
qxpilot_exe=$pf/qxpilot.exe
if timeout 60 wine "$qxpilot_exe" register-url --user --config "$mapping" </dev/null >"$work/register-user.out" 2>&1 &&
   timeout 60 wine "$qxpilot_exe" unregister-url --user </dev/null >>"$work/register-user.out" 2>&1; then
    ok "a user's own registration beside the installer's is taken: the installer's key is ours"
else
    fail "register-url --user beside the installer's scheme: $(cat "$work/register-user.out")"
fi

echo "== a link, opened by Wine's shell, pilots the simulator through the installed daemon and library"
tree=$build; [ "$arch" = x86 ] && tree=$build/x86
cp "$tree/bin/Velo.exe" "$work/Velo.exe"
velo=$(win "$work/Velo.exe") journal=$work/velo.journal
qx=("C:\\Program Files\\QXPilot\\qxpilot.exe")
timeout 60 wine "$velo" /RegServer --journal "$(win "$journal")" </dev/null >"$work/velo.out" 2>&1 || fail "Velo /RegServer"
# Started by hand: the daemon attaches to it (no launch, no 10-second wait). Ended with the prefix.
wine "$velo" --journal "$(win "$journal")" </dev/null >>"$work/velo.out" 2>&1 &
for _ in $(seq 1 300); do grep -q '^Velo.Start' "$journal" 2>/dev/null && break; sleep 0.1; done
step() {
    timeout 120 wine "${qx[@]}" "$@" </dev/null >"$work/step.out" 2>&1 || { fail "qxpilot $*: $(cat "$work/step.out")"; return 1; }
}
step start-daemon --log-dir '"C:\Desk Files\logs"' && step start 127.0.0.1 7001 "C:\\Desk Files\\desk.dat" &&
    step add-module Desk FullQuote || true
link() {  # LINK: the shell opens it and waits; the opener's exit status
    local status=0
    timeout 120 wine start /wait "$1" </dev/null >"$work/link.out" 2>&1 || status=$?
    echo $status
}
status=$(link "qxpilot:pilot?isin=FR0000120271&mic=XPAR")
[ "$status" = 0 ] || fail "the link exited with $status: $(cat "$work/link.out")"
for _ in $(seq 1 300); do grep -q 'IFullQuoteWindow.Pilot' "$journal" 2>/dev/null && break; sleep 0.1; done
grep -q $'IFullQuoteWindow.Pilot\t.*value=ISIN=FR0000120271.PA' "$journal" &&
    ok "the link reached the simulator's window: ISIN=FR0000120271.PA" ||
    fail "the simulator's window was not piloted: $(tail -n 3 "$journal" 2>/dev/null)"
links_log=$desk/logs/qxpilot-links.log
grep -q ' sent "qxpilot:pilot?isin=FR0000120271&mic=XPAR": PilotQuodrix(place=25,' "$links_log" 2>/dev/null ||
    fail "the link log has no sent line: $(cat "$links_log" 2>/dev/null)"
# A refused link: logged, no box (the mapping turns boxes off; one would hold the shell until the bound).
status=$(link "qxpilot:pilot?ticker=TTE")
[ "$status" = 1 ] || fail "a refused link exited with $status"
grep -q ' refused (ticker-without-market) "qxpilot:pilot?ticker=TTE"' "$links_log" 2>/dev/null &&
    ok "a refused link is logged" || fail "the refused link is not logged: $(cat "$links_log" 2>/dev/null)"
step stop || true
for _ in $(seq 1 300); do grep -q "Exiting QXPilot" "$desk"/logs/qxpilotst_*.log 2>/dev/null && break; sleep 0.1; done
timeout 60 wine "$velo" --signal quit </dev/null >/dev/null 2>&1 || true

echo "== uninstall"
msiexec_run uninstall /x "$(win "$msi")" || fail "uninstalling"
if [ -d "$pf" ]; then
    fail "Program Files\\QXPilot is still there: $(cd "$pf" && find . | head -n 20 | tr '\n' ' ')"
else
    ok "nothing under Program Files\\QXPilot"
fi
regkey "$scheme" && fail "the qxpilot: scheme is still registered" || ok "no qxpilot: scheme"
regval "$run_key" "QXPilot Bridge" >/dev/null && fail "the logon start is still there" || ok "no logon start"
regkey "$own_key" && fail "$own_key is still there" || ok "no $own_key"
[ "$(installed_entries)" = 0 ] || fail "QXPilot is still in the installed programs"
cmp -s "$desk/bridge.ini" "$work/desk-bridge.ini" && ok "the desk's mapping file is still there, unchanged" ||
    fail "the desk's mapping file was changed or removed"
[ -s "$links_log" ] && ls "$desk"/logs/qxpilotst_*.log >/dev/null 2>&1 && ok "the desk's logs are still there" ||
    fail "the desk's logs are gone: $(ls "$desk/logs")"

if [ "$arch" = x64 ]; then
    echo "== a plain install, a downgrade, the x86 package on 64-bit Windows"
    msiexec_run plain /i "$(win "$new_msi")" || fail "a plain install"
    [ -f "$pf/QXPilotSt.exe" ] && [ -f "$pf/QXLinkOpener.exe" ] || fail "a plain install misses the programs"
    regkey "$scheme" && fail "a plain install registered the scheme (Links is chosen with ADDLOCAL)"
    regval "$run_key" "QXPilot Bridge" >/dev/null && fail "a plain install added the logon start (Bridge is chosen with ADDLOCAL)"
    expect_value "$own_key" Mapping 'C:\ProgramData\QXPilot\bridge.ini'
    # A feature added to the install, then removed, with the installed mapping file.
    msiexec_run add-links /i "$(win "$new_msi")" ADDLOCAL=Links || fail "adding Links"
    expect_value "$scheme\\shell\\open\\command" "" "$opener --config \"C:\\ProgramData\\QXPilot\\bridge.ini\" \"%1\""
    # The default mapping file as a neighbour would plant it (a user may make %ProgramData%\QXPilot and the file
    # before IT does): one that someone else may write, or that another account owns. The links the installer
    # registered (QXLinkOpener.exe runs what qxpilot open-url runs) and the bridge its Run key starts refuse it;
    # the desk's own file is used. Wine shows a Linux file that others may write as Everyone's, and a file of
    # another Linux user as Anonymous Logon's.
    default_mapping='C:\ProgramData\QXPilot\bridge.ini' planted=$drive/ProgramData/QXPilot/bridge.ini
    planted_ways=(o+w); [ "$(id -u)" = 0 ] && planted_ways+=(owner) || echo "   not root: no file of another account can be made"
    for way in "${planted_ways[@]}"; do
        if [ "$way" = owner ]; then chown 12345:12345 "$planted"; finding='(S-1-5-7) owns it'
        else chmod o+w "$planted"; finding='Everyone (S-1-1-0) may write'; fi
        status=0; timeout 60 wine "$qxpilot_exe" open-url --config "$default_mapping" "qxpilot:pilot?isin=FR0000120271&mic=XPAR" \
            </dev/null >"$work/planted-link.out" 2>&1 || status=$?
        [ "$status" = 1 ] && grep -qF "refused (unsafe-config): $default_mapping is not used: " "$work/planted-link.out" &&
            grep -qF "$finding" "$work/planted-link.out" &&
            ok "a link on a planted default mapping file ($way) is refused" ||
            fail "a link on a planted default mapping file ($way): $status $(cat "$work/planted-link.out")"
        status=0; timeout 60 wine "$pf/QXBridge.exe" --config "$default_mapping" --port 47999 \
            </dev/null >"$work/planted-bridge.out" 2>&1 || status=$?
        [ "$status" = 6 ] && grep -qF "$finding" "$work/planted-bridge.out" &&
            ok "the installed bridge does not start on it ($way): exit status 6" ||
            fail "the installed bridge on a planted default mapping file ($way): $status $(cat "$work/planted-bridge.out")"
        chown "$(id -u):$(id -g)" "$planted"; chmod 644 "$planted"
    done
    status=0; timeout 60 wine "$qxpilot_exe" open-url --config "$default_mapping" "qxpilot:pilot?isin=FR0000120271&mic=XPAR" \
        </dev/null >"$work/own-link.out" 2>&1 || status=$?
    grep -q "unsafe-config" "$work/own-link.out" && fail "the desk's own default mapping file is refused: $(cat "$work/own-link.out")" ||
        ok "the desk's own default mapping file is used (the link goes on: exit status $status)"
    msiexec_run remove-links /i "$(win "$new_msi")" REMOVE=Links || fail "removing Links"
    regkey "$scheme" && fail "REMOVE=Links left the scheme"
    [ -f "$pf/QXLinkOpener.exe" ] || fail "REMOVE=Links removed the programs"
    status=0; msiexec_run downgrade /i "$(win "$old_msi")" || status=$?
    [ "$status" = 67 ] && ok "the older package over the newer one is refused (1603)" ||
        fail "the older package over the newer one: exit status $status"
    expect_value "$own_key" Version "$project_version"
    status=0; msiexec_run x86-on-x64 /i "$(win "$work/new/QXPilot-$project_version-x86.msi")" || status=$?
    [ "$status" = 67 ] && ok "the x86 package is refused on 64-bit Windows (1603)" ||
        fail "the x86 package on 64-bit Windows: exit status $status"
    mkdir -p "$work/x86-tables"
    msidump -d "$work/x86-tables" "$work/new/QXPilot-$project_version-x86.msi" >/dev/null 2>&1
    grep -q "NOT VersionNT64.*on 64-bit Windows install QXPilot-$project_version-x64.msi" \
        "$work/x86-tables/LaunchCondition.idt" 2>/dev/null || fail "the x86 package does not say which package to take"
    msiexec_run plain-uninstall /x "$(win "$new_msi")" || fail "uninstalling the plain install"
    [ -d "$pf" ] && fail "Program Files\\QXPilot is still there after the plain install's removal"
    cmp -s "$drive/ProgramData/QXPilot/bridge.ini" "$work/default-bridge.ini" &&
        ok "the file at the default mapping path was neither installed over nor removed" ||
        fail "the file at the default mapping path was changed or removed"
fi

echo "== sizes"
for f in "$work"/new/*.msi; do echo "   $(basename "$f"): $(stat -c %s "$f") bytes"; done

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "MSI test ($arch) passed"
