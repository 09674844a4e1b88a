# Native 64-bit build and its whole suite.
set -euo pipefail
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default
