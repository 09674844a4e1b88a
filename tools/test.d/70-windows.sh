# The 32-bit Windows DLL: cross-built with MinGW-w64, its exports and imports
# read with objdump, and the boundary tests, unit tests and golden outputs
# run under Wine, with the reference host and its validator built for Windows.
set -euo pipefail
. tools/lib/packages.sh
. tools/lib/wine.sh

stage_start=$SECONDS
step() {
    echo "--- $1 ($((SECONDS - stage_start)) s into the stage)"
}

step "packages"
add_i386_architecture
ensure_packages g++-mingw-w64-i686 wine wine32:i386

start_wine "$PWD/build/windows32/wine-prefix"
trap stop_wine EXIT

step "build"
cmake --preset windows32 >/dev/null
cmake --build --preset windows32
step "tests under Wine"
ctest --preset windows32

step "exports and imports"
tests/check_dll.sh "$(command -v i686-w64-mingw32-objdump)" build/windows32/levelscope.dll x86
step "done"
