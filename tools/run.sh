#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Levelscope and runs the reference
# host on its built-in signal. Extra arguments go to the host.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh
ensure_build_packages
cmake --preset default >/dev/null
cmake --build --preset default
mkdir -p out
./build/default/host/levelscope-host run --ballistics all --at 3.0:ballistics=PPM@VU \
    --csv out/levelscope.csv --plot out/levelscope.png "$@"
echo "plot: out/levelscope.png  trace: out/levelscope.csv"
