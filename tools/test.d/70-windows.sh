# The 32-bit Windows DLL: cross-built with MinGW-w64, its exports and imports
# read with objdump, and the boundary tests, unit tests and golden outputs
# run under Wine, with the reference host and its validator built for Windows.
set -euo pipefail
. tools/lib/packages.sh
. tools/lib/stage.sh
. tools/lib/wine.sh

step "packages"
ensure_wine_packages
ensure_packages g++-mingw-w64-i686 nlohmann-json3-dev libcli11-dev
test_windows_preset windows32 x86 i686-w64-mingw32-objdump
