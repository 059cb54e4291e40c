#!/usr/bin/env bash
# Runs one test program N times in a row, each under the watchdog with that program's bound, and prints the
# pass, fail and hang counts with the durations. Builds nothing: it expects a built tree.
#   scripts/soak.sh PROGRAM N [gtest arguments...]     e.g. scripts/soak.sh chain_session_tests 30
# PROGRAM may also name a CTest test that is no test program (a script, such as bridge_listener): it then runs
# through CTest, under CTest's time-out, in the build's own prefix (its script picks the prefix), each run a
# test of its own; gtest arguments do not apply.
# Build tree: $QX_BUILD_DIR (default ./build). The output of every failed or hung run is kept in
# <build>/soak/PROGRAM-<time>-<pid>/run-K.log and named at the end. Exit status non-zero on any failure or hang.
# QX_WINEPREFIX=DIR soaks in a prefix of its own (a Wine session of its own), so that several programs can be
# soaked side by side.
set -euo pipefail
QX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/soak.sh PROGRAM N [gtest arguments...]" >&2
    exit 2
fi
program=${1%.exe}
runs=$2
shift 2
build=$(realpath -m -- "${QX_BUILD_DIR:-$QX_ROOT/build}")
exe=$build/bin/$program.exe
bounds=$build/test-bounds.txt
script_test=""
if [ -f "$build/CTestTestfile.cmake" ] && [ ! -f "$exe" ] &&
   (cd "$build" && ctest -N -R "^$program\$" | grep -q '^Total Tests: 1$'); then
    # A test CTest runs as a script: CTest's own time-out bounds it.
    script_test=1
    [ $# -eq 0 ] || { echo "soak.sh: $program is a script test: it takes no gtest arguments" >&2; exit 2; }
    if [ -n "${QX_WINEPREFIX:-}" ]; then
        echo "soak.sh: $program runs in the build's own prefix: QX_WINEPREFIX does not apply" >&2
        exit 2
    fi
    bound=$(cd "$build" && ctest -N --show-only=json-v1 -R "^$program\$" |
            python3 -c 'import json,sys; t=json.load(sys.stdin)["tests"][0]; print(next((int(float(p["value"])) for p in t.get("properties", []) if p["name"] == "TIMEOUT"), 1500))')
    session=0 workdir=$build
else
    if [ ! -x "$build/wine-run.sh" ] || [ ! -f "$bounds" ] || [ ! -f "$exe" ]; then
        echo "soak.sh: no built $program in $build (build it first, e.g. scripts/test.sh or cmake --build)" >&2
        exit 2
    fi
    read -r _ bound session workdir < <(awk -v name="$program" '$1 == name' "$bounds") || true
    if [ -z "${bound:-}" ]; then
        echo "soak.sh: $program is not a test program of $build (see $bounds)" >&2
        exit 2
    fi
    flags=(--bound "$bound" --runner "$build/wine-run.sh")
    [ "$session" = 1 ] && flags+=(--session)
fi

# QX_WINEPREFIX: another prefix, so that programs can be soaked side by side, each in a Wine session of its own.
export WINEPREFIX=$(realpath -m -- "${QX_WINEPREFIX:-$build/wineprefix}")
export QX_WINEPREFIX=$WINEPREFIX
"$QX_ROOT/scripts/wine-prefix.sh" init "$WINEPREFIX"
"$QX_ROOT/scripts/wine-prefix.sh" start "$WINEPREFIX"
trap '"$QX_ROOT/scripts/wine-prefix.sh" stop "$WINEPREFIX"' EXIT

keep=$build/soak/$program-$(date +%Y%m%d-%H%M%S)-$$
passed=0 failed=0 hung=0
durations=()
kept=()
# In the folder CTest runs the program in.
cd "$workdir"
echo "soak: $program x $runs, bound $bound s$([ "$session" = 1 ] && echo ", session lock")$([ -n "$script_test" ] && echo ", through CTest")"
for ((k = 1; k <= runs; k++)); do
    out=$(mktemp)
    start=$(date +%s.%N)
    set +e
    if [ -n "$script_test" ]; then
        ctest --test-dir "$build" -R "^$program\$" --output-on-failure >"$out" 2>&1
        status=$?
        # CTest's time-out: the test did not end.
        [ $status -ne 0 ] && grep -q '\*\*\*Timeout' "$out" && status=124
    else
        "$QX_ROOT/tests/support/run-bounded.sh" "${flags[@]}" -- "$exe" --gtest_color=no "$@" >"$out" 2>&1
        status=$?
    fi
    set -e
    took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    durations+=("$took")
    case $status in
    0) verdict=pass; passed=$((passed + 1)) ;;
    124) verdict=HANG; hung=$((hung + 1)) ;;
    *) verdict=FAIL; failed=$((failed + 1)) ;;
    esac
    # A simulator killed before it revoked its class object leaves COM refusing the class for the rest of the Wine
    # session (the watchdog's kill after a hang, or a harness's last resort, which says so): the next run gets a
    # fresh session.
    fresh=0
    if [ $verdict = HANG ] || grep -q '^\[terminal\] Velo.exe pid .* killed' "$out"; then fresh=1; fi
    if [ $verdict = pass ]; then
        rm -f "$out"
        echo "run $k: pass ($took s)$([ $fresh = 1 ] && echo ', a simulator was killed: new Wine session')"
    else
        mkdir -p "$keep"
        mv "$out" "$keep/run-$k.log"
        kept+=("$keep/run-$k.log")
        echo "run $k: $verdict ($took s, status $status): $keep/run-$k.log"
    fi
    if [ $fresh = 1 ]; then
        "$QX_ROOT/scripts/wine-prefix.sh" stop "$WINEPREFIX"
        "$QX_ROOT/scripts/wine-prefix.sh" start "$WINEPREFIX"
    fi
done

stats=$(printf '%s\n' "${durations[@]}" | sort -n | awk '
    { d[NR] = $1 }
    END { median = NR % 2 ? d[(NR + 1) / 2] : (d[NR / 2] + d[NR / 2 + 1]) / 2
          printf "min %.1f s, median %.1f s, max %.1f s", d[1], median, d[NR] }')
echo "soak: $program: $runs runs: $passed passed, $failed failed, $hung hung; durations $stats"
for f in "${kept[@]}"; do echo "soak: kept $f"; done
[ $failed -eq 0 ] && [ $hung -eq 0 ]
