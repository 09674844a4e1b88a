# The meter kernels against the plain per-sample transcription on 10^8
# varied samples, in an optimised build (the ordinary suites check 10^6),
# and the benchmarks built (not run) so that they keep compiling. One
# optimised tree serves both: the benchmark preset with its tests turned on.
set -euo pipefail
. tools/lib/packages.sh
. tools/lib/stage.sh
ensure_packages libbenchmark-dev
cmake --preset bench -DLEVELSCOPE_TESTS=ON >/dev/null
cmake --build --preset bench --target kernel_tests bench/all
LEVELSCOPE_KERNEL_SAMPLES=100000000 run_sharded build/bench/tests/kernel_tests --gtest_brief=1
