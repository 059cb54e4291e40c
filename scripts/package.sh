#!/usr/bin/env bash
# Builds what ships:
#   dist/QXPilot-<version>.zip          the integrators' kit: both architectures' deliverables, the header, the
#                                       import libraries (MinGW and MSVC format) and .def files, the terminal
#                                       simulator, the bindings, the docs, the examples and a quick start;
#   dist/QXPilot-<version>-x64.msi      the per-machine packages for desk IT (installer/QXPilot.wxs, built by
#   dist/QXPilot-<version>-x86.msi      wixl; docs/deployment.md).
#   scripts/package.sh [--build DIR] [--out DIR] [--no-build] [--version X.Y.Z]
#     --build DIR      build tree (default: $QX_BUILD_DIR or ./build); x86 files come from DIR/x86
#     --out DIR        where the zip and the packages go (default: ./dist)
#     --no-build       package what the build tree holds (the tests use this)
#     --version X.Y.Z  the version the zip and the packages are named and installed as (default: the project's;
#                      the programs' own version resources stay the build's): to build an upgrade, say
# Signing: with QX_SIGN_PFX (a PKCS#12 file) and QX_SIGN_PASSWORD set, every EXE and DLL packed and both packages
# are signed by osslsigncode (SHA-256), and time-stamped by the RFC 3161 server QX_SIGN_TIMESTAMP names, if set;
# with neither set, everything is built unsigned, which one line says.
# Prints each package's path, then the zip's path on its last line.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

usage="usage: $0 [--build DIR] [--out DIR] [--no-build] [--version X.Y.Z]"
build=${QX_BUILD_DIR:-$QX_ROOT/build} out=$QX_ROOT/dist do_build=1 version=""
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2;;
    --out) out=$2; shift 2;;
    --no-build) do_build=""; shift;;
    --version) version=${2:-}; shift 2;;
    *) echo "$usage" >&2; exit 2;;
    esac
done
build=$(realpath -m -- "$build"); out=$(realpath -m -- "$out")

# Signing takes both settings or neither: a half-set pair is a mistake, not a wish for unsigned packages.
if [ -n "${QX_SIGN_PFX:-}" ] && [ -n "${QX_SIGN_PASSWORD:-}" ]; then
    [ -f "$QX_SIGN_PFX" ] || { echo "QX_SIGN_PFX names no file: $QX_SIGN_PFX" >&2; exit 2; }
    sign=1
elif [ -n "${QX_SIGN_PFX:-}${QX_SIGN_PASSWORD:-}" ]; then
    echo "QX_SIGN_PFX and QX_SIGN_PASSWORD go together: set both to sign, neither to build unsigned" >&2
    exit 2
else
    sign=""
fi

if [ -n "$do_build" ]; then
    qx_install_packages
    qx_build "$build"
else
    # The packaging tools alone (wixl, osslsigncode), for a build tree made elsewhere.
    qx_install_packages
fi

# The one version number: the project's, which the version resources carry too, unless one is given.
project_version=$(sed -n 's/^project(QXPilot VERSION \([0-9.]*\).*/\1/p' "$QX_ROOT/CMakeLists.txt")
[ -n "$project_version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }
version=${version:-$project_version}
# What Windows Installer takes as a product version: MAJOR.MINOR.BUILD, at most 255.255.65535.
if ! [[ $version =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,5})$ ]] || [ "${BASH_REMATCH[1]}" -gt 255 ] ||
   [ "${BASH_REMATCH[2]}" -gt 255 ] || [ "${BASH_REMATCH[3]}" -gt 65535 ]; then
    echo "version $version is not MAJOR.MINOR.BUILD within 255.255.65535" >&2
    exit 2
fi
name=QXPilot-$version
stage=$out/.stage/$name
rm -rf "$out/.stage"; mkdir -p "$stage"

copy() {  # copy FILE... DIR, every file required
    local dir=${!#}
    mkdir -p "$dir"
    for f in "${@:1:$#-1}"; do
        [ -f "$f" ] || { echo "missing: $f (build both architectures first)" >&2; exit 1; }
        cp "$f" "$dir/"
    done
}

for arch in x64 x86; do
    tree=$build; [ $arch = x86 ] && tree=$build/x86
    copy "$tree/bin/QXPilotSt.exe" "$tree/bin/IQXPilotSt.dll" "$tree/bin/qxpilot.exe" "$tree/bin/QXBridge.exe" \
         "$tree/bin/QXLinkOpener.exe" "$stage/bin/$arch"
    copy "$tree/lib/libIQXPilotSt.dll.a" "$tree/lib/IQXPilotSt.lib" "$tree/lib/IQXPilotSt.def" "$stage/lib/$arch"
done
copy "$QX_ROOT/client/IQXPilotSt.h" "$stage/include"
copy "$build/bin/Velo.exe" "$stage/tools"
mkdir -p "$stage/bindings"
cp -r "$QX_ROOT/bindings/." "$stage/bindings/"
copy "$QX_ROOT/docs/integrators.md" "$QX_ROOT/docs/client-api.md" "$QX_ROOT/docs/configuration.md" \
     "$QX_ROOT/docs/simulator.md" "$QX_ROOT/docs/troubleshooting.md" "$QX_ROOT/docs/fdc3-and-hyperlinks.md" \
     "$QX_ROOT/docs/deployment.md" "$stage/docs"
copy "$QX_ROOT/examples/desk.dat" "$QX_ROOT/examples/worked-example.dat" "$QX_ROOT/examples/bridge.ini" "$stage/examples"
copy "$QX_ROOT/examples/c/session.c" "$stage/examples/c"
# The FDC3 adapter's app directory record, for a desk's desktop agent.
copy "$QX_ROOT/bridge/adapter/qxpilot-adapter.appd.json" "$stage/fdc3"
# The adapter page as QXBridge.exe carries and serves it (settings written in at serving time): for a desk's
# review, since the bridge itself is what serves it.
copy "$build/bridge/adapter/qxpilot-adapter.html" "$stage/fdc3"
sed "s/@VERSION@/$version/g" "$QX_ROOT/docs/QUICKSTART.txt.in" >"$stage/QUICKSTART.txt"
# Windows readers of the text files.
find "$stage" -type f \( -name '*.txt' -o -name '*.md' -o -name '*.bas' -o -name '*.cs' -o -name '*.py' \
     -o -name '*.c' -o -name '*.h' -o -name '*.def' -o -name '*.dat' -o -name '*.js' -o -name '*.ts' \) -exec sed -i 's/\r*$/\r/' {} +

# Signed in place, once each, before the zip and the packages take them. The password reaches osslsigncode on
# its standard input (as /dev/stdin: Debian 12's osslsigncode 2.5 reads no "-"), never on a command line that
# other users of the machine could read. The time stamp is added in a second step, which needs no key: 2.5 takes
# no time-stamp server together with a password read from a file.
sign_file() {  # FILE
    if ! printf '%s' "$QX_SIGN_PASSWORD" |
         osslsigncode sign -pkcs12 "$QX_SIGN_PFX" -readpass /dev/stdin -h sha256 -n QXPilot \
             -in "$1" -out "$1.signed" >"$out/.stage/sign.log" 2>&1; then
        echo "osslsigncode could not sign $1:" >&2
        cat "$out/.stage/sign.log" >&2
        rm -f "$1.signed"
        exit 1
    fi
    if [ -n "${QX_SIGN_TIMESTAMP:-}" ]; then
        if ! osslsigncode add -ts "$QX_SIGN_TIMESTAMP" -h sha256 -in "$1.signed" -out "$1.stamped" \
                >"$out/.stage/sign.log" 2>&1; then
            echo "osslsigncode could not time-stamp $1 at $QX_SIGN_TIMESTAMP:" >&2
            cat "$out/.stage/sign.log" >&2
            rm -f "$1.signed" "$1.stamped"
            exit 1
        fi
        mv -f "$1.stamped" "$1.signed"
    fi
    mv -f "$1.signed" "$1"
}
if [ -n "$sign" ]; then
    while IFS= read -r -d '' f; do sign_file "$f"; done < <(find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
fi

# The packages: installer/QXPilot.wxs over the staged (and signed) files; wixl takes the sources' paths relative
# to the folder it runs in. One product code per version and architecture, the same at every build of them: what
# a deployment tool detects (docs/deployment.md).
wxs=$QX_ROOT/installer/QXPilot.wxs
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/\1/p' "$wxs")
[ -n "$upgrade_code" ] || { echo "no UpgradeCode in $wxs" >&2; exit 1; }
msi_stage=$out/.stage/msi
mkdir -p "$msi_stage"
cp "$QX_ROOT/daemon/qxpilot.ico" "$msi_stage/"
packages=()
for arch in x64 x86; do
    product_code=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), " ".join(sys.argv[2:]))).upper())' \
                   "$upgrade_code" QXPilot "$version" "$arch")
    # The install folder's README: the x86 library for 32-bit hosts comes with the x64 package only.
    sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/g" "$QX_ROOT/installer/README.txt.in" |
        if [ $arch = x64 ]; then sed 's/^@X64@//'; else sed '/^@X64@/d'; fi | sed 's/\r*$/\r/' >"$msi_stage/README-$arch.txt"
    msi=$out/$name-$arch.msi
    rm -f "$msi"
    if ! (cd "$out/.stage" && wixl -a $arch -o "$msi" -D Version="$version" -D ProductCode="$product_code" \
              -D Arch=$arch -D Bin="$name/bin/$arch" -D Bin86="$name/bin/x86" -D Docs="$name/docs" \
              -D Examples="$name/examples" -D Readme="msi/README-$arch.txt" -D Icon=msi/qxpilot.ico "$wxs") \
            >"$msi_stage/wixl-$arch.log" 2>&1; then
        echo "wixl could not build the $arch package:" >&2
        cat "$msi_stage/wixl-$arch.log" >&2
        exit 1
    fi
    [ -z "$sign" ] || sign_file "$msi"
    echo "$(basename "$msi"): $(stat -c %s "$msi") bytes, product code {$product_code}, upgrade code {$upgrade_code}"
    packages+=("$msi")
done

zip_path=$out/$name.zip
rm -f "$zip_path"
(cd "$out/.stage" && TZ=UTC zip -q -r -X "$zip_path" "$name")
rm -rf "$out/.stage"
if [ -n "$sign" ]; then
    echo "signed: every EXE and DLL, in the zip and the packages, and both packages, with $QX_SIGN_PFX${QX_SIGN_TIMESTAMP:+, time-stamped by $QX_SIGN_TIMESTAMP}"
else
    echo "unsigned: QX_SIGN_PFX and QX_SIGN_PASSWORD are not set, so neither the programs nor the packages are signed"
fi
printf '%s\n' "${packages[@]}"
echo "$zip_path"
