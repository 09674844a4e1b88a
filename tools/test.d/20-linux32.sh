# 32-bit x86 build (SSE2 arithmetic) and its whole suite.
set -euo pipefail
. tools/lib/packages.sh
ensure_packages g++-multilib
cmake --preset linux32 >/dev/null
cmake --build --preset linux32
ctest --preset linux32
