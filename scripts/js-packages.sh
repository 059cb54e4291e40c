#!/usr/bin/env bash
# The JavaScript side of the FDC3 bridge, installed into the build tree at the exact versions of
# bridge/adapter/package.json and its lock file (npm cache inside the build tree), once:
#   js-packages.sh BUILD_DIR
# leaves BUILD_DIR/js/node_modules with @finos/fdc3 2.2.0 (the adapter page's FDC3 API), @finos/fdc3-web-impl
# 2.2.1-beta.2 (the reference desktop agent the tests run the adapter in), esbuild (bundles the page) and
# playwright-core (drives the browser test). Debian's chromium is installed where /usr/bin/chromium is missing:
# the browser test runs the page in it. Node and npm are Debian's (installed where missing).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m -- "${1:?usage: js-packages.sh BUILD_DIR}")
dir=$build/js
src=$root/bridge/adapter

sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
missing=()
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
[ -x /usr/bin/chromium ] || missing+=(chromium)
if [ ${#missing[@]} -ne 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Installed already when the manifest and lock file are those of the last install.
stamp=$dir/.installed-from
wanted=$(cat "$src/package.json" "$src/package-lock.json" | sha256sum | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ] && [ -d "$dir/node_modules/@finos/fdc3-web-impl" ]; then
    exit 0
fi
mkdir -p "$dir"
cp "$src/package.json" "$src/package-lock.json" "$dir/"
echo "Installing the adapter's JavaScript packages into $dir"
# npm ci: exactly the lock file's tree. No install scripts: esbuild finds its binary in its platform package
# (@esbuild/linux-x64) without its postinstall step.
(cd "$dir" && npm ci --cache "$dir/.npm-cache" --ignore-scripts --no-audit --no-fund --loglevel=error)
for f in node_modules/@finos/fdc3/package.json node_modules/@finos/fdc3-web-impl/package.json \
         node_modules/playwright-core/package.json node_modules/.bin/esbuild; do
    [ -e "$dir/$f" ] || { echo "js-packages: $f missing after npm ci" >&2; exit 1; }
done
"$dir/node_modules/.bin/esbuild" --version >/dev/null
echo "$wanted" >"$stamp"
