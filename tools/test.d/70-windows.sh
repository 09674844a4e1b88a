# The 32-bit Windows DLL: cross-built with MinGW-w64, its exports and imports
# read with objdump, and the boundary tests, unit tests and golden outputs
# run under Wine, with the reference host and its validator built for Windows.
set -euo pipefail
. tools/lib/packages.sh

stage_start=$SECONDS
step() {
    echo "--- $1 ($((SECONDS - stage_start)) s into the stage)"
}

# Wine's 32-bit half comes from the i386 architecture.
step "packages"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=""; fi
    $SUDO dpkg --add-architecture i386
    unset LEVELSCOPE_APT_UPDATED  # the new architecture's package lists are needed
fi
ensure_packages g++-mingw-w64-i686 wine wine32:i386

# One prefix for the build, made before the build because test discovery
# already runs the test programs. cmake/wine-run.sh would make it on first
# use too; doing it here keeps its cost visible.
prefix=$PWD/build/windows32/wine-prefix
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
    step "wine prefix"
    mkdir -p "$prefix"
    wineboot -i >/dev/null 2>&1
    wineserver -w
fi
# A wineserver that stays up for the whole stage, with Wine's own service
# processes started once here, detached from any pipe: otherwise each test
# program starts them again, and they hold the output pipe of test discovery
# open until the server goes away.
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1

step "build"
cmake --preset windows32 >/dev/null
cmake --build --preset windows32
step "tests under Wine"
ctest --preset windows32

step "exports and imports"
tests/check_dll.sh "$(command -v i686-w64-mingw32-objdump)" build/windows32/levelscope.dll
step "done"
