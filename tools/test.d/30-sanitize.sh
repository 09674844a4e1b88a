# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize
