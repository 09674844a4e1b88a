# The meter kernels against the plain per-sample transcription on 10^8
# varied samples, in an optimised build (the ordinary suites check 10^6),
# and the benchmarks built (not run) so that they keep compiling.
set -euo pipefail
. tools/lib/packages.sh
ensure_packages libbenchmark-dev
cmake -S . -B build/kernel-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLEVELSCOPE_HOST=OFF >/dev/null
cmake --build build/kernel-release --target kernel_tests
LEVELSCOPE_KERNEL_SAMPLES=100000000 build/kernel-release/tests/kernel_tests
cmake --preset bench >/dev/null
cmake --build --preset bench
