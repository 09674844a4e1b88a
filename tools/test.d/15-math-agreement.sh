# Our exp and log10 against correctly rounded MPFR results on 10^8 inputs,
# hard regions included (the ordinary suite uses a few million), on both cores.
set -euo pipefail
. tools/lib/stage.sh
cmake --preset default >/dev/null
cmake --build --preset default --target exact_math_test
LEVELSCOPE_MATH_SAMPLES=100000000 run_sharded ./build/default/tests/exact_math_test --gtest_brief=1
