# The 64-bit Windows DLL, which is what current hosts load: everything the
# 32-bit stage does, built for x86-64 and run under 64-bit Wine, in a prefix
# of this build's own.
set -euo pipefail
. tools/lib/packages.sh
. tools/lib/wine.sh

stage_start=$SECONDS
step() {
    echo "--- $1 ($((SECONDS - stage_start)) s into the stage)"
}

step "packages"
ensure_packages g++-mingw-w64-x86-64 wine wine64

start_wine "$PWD/build/windows64/wine-prefix"
trap stop_wine EXIT
# A prefix made without wine64 would be a 32-bit one, which runs no 64-bit program.
grep -q '^#arch=win64' "$WINEPREFIX/system.reg" || {
    echo "$WINEPREFIX is not a 64-bit Wine prefix"
    exit 1
}

step "build"
cmake --preset windows64 >/dev/null
cmake --build --preset windows64
step "tests under Wine"
ctest --preset windows64

step "exports and imports"
tests/check_dll.sh "$(command -v x86_64-w64-mingw32-objdump)" build/windows64/levelscope.dll x64
step "done"
