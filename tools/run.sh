#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the module and the reference host
# (nothing else), and runs the host on its built-in signal. Extra arguments
# go to the host. The build says one line unless it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh
ensure_run_packages

log=$(mktemp)
trap 'rm -f "$log"' EXIT
start=$SECONDS
printf 'building the module and the reference host ... '
if ! { cmake --preset default && cmake --build --preset default --target levelscope levelscope-host; } >"$log" 2>&1; then
    echo "failed:"
    cat "$log"
    exit 1
fi
echo "done ($((SECONDS - start)) s)"

mkdir -p out
exec ./build/default/host/levelscope-host run --ballistics all --at 3.0:ballistics=PPM@VU \
    --csv out/levelscope.csv --plot out/levelscope.png "$@"
