# The 64-bit Windows DLL, which is what current hosts load: everything the
# 32-bit stage does, built for x86-64 and run under 64-bit Wine.
set -euo pipefail
. tools/lib/packages.sh
. tools/lib/stage.sh
. tools/lib/wine.sh

step "packages"
ensure_wine_packages
ensure_packages g++-mingw-w64-x86-64 nlohmann-json3-dev libcli11-dev
test_windows_preset windows64 x64 x86_64-w64-mingw32-objdump
