# Wine for a stage that runs Windows programs. Sourced after packages.sh and
# stage.sh.

# Wine's 32-bit half comes from the i386 architecture; call this before
# ensure_packages asks for wine32:i386.
add_i386_architecture() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=""; fi
        $SUDO dpkg --add-architecture i386
        unset LEVELSCOPE_APT_UPDATED  # the new architecture's package lists are needed
    fi
}

# Both halves of Wine: every stage that runs Windows programs shares one
# 64-bit prefix (below), which runs the 32-bit programs too.
ensure_wine_packages() {
    add_i386_architecture
    ensure_packages wine wine32:i386 wine64
}

# The prefix the Windows stages share: making one costs half a minute, so it
# is made once per build folder, by the first stage that needs it.
shared_wine_prefix() {
    echo "${LEVELSCOPE_ROOT:-$PWD}/build/wine-prefix"
}

# start_wine [PREFIX]: makes the prefix (the shared one by default) when it
# is missing and keeps one wineserver up for it until stop_wine, which the
# stage calls on exit.
start_wine() {
    export WINEPREFIX=${1:-$(shared_wine_prefix)} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # Made before any build, because test discovery already runs the test
    # programs. cmake/wine-run.sh would make it on first use too; doing it
    # here keeps its cost visible.
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "--- wine prefix $WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1
        wineserver -w
    fi
    # A wineserver that stays up for the whole stage, with Wine's own service
    # processes started once here, detached from any pipe: otherwise each
    # program starts them again, and they hold the output pipe of test
    # discovery open until the server goes away.
    wineserver -p 2>/dev/null || true
    wine cmd /c exit </dev/null >/dev/null 2>&1
}

stop_wine() {
    wineserver -k 2>/dev/null || true
}

# test_windows_preset PRESET ARCH OBJDUMP: a Windows preset built, its tests
# run under Wine in the shared prefix, and its DLL's exports and
# imports read with the cross toolchain's objdump (ARCH: x86 or x64).
test_windows_preset() {
    local preset=$1 arch=$2 objdump=$3
    start_wine
    trap stop_wine EXIT
    # A prefix made without wine64 would be a 32-bit one, which runs no
    # 64-bit program.
    if ! grep -q '^#arch=win64' "$WINEPREFIX/system.reg"; then
        echo "$WINEPREFIX is not a 64-bit Wine prefix"
        return 1
    fi
    step "build"
    cmake --preset "$preset" -DLEVELSCOPE_WINE_PREFIX="$WINEPREFIX" >/dev/null
    cmake --build --preset "$preset"
    step "tests under Wine"
    ctest --preset "$preset"
    step "exports and imports"
    tests/check_dll.sh "$(command -v "$objdump")" "build/$preset/levelscope.dll" "$arch"
    step "done"
}
