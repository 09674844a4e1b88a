# The reference host: the README's main command on the built-in signal, the
# validator against our library as a 64-bit and as a 32-bit build, and the
# host's own tests (bad input, protocol timing, the validator's catches).
set -euo pipefail
. tools/lib/packages.sh
ensure_packages libsndfile1-dev gnuplot-nox g++-multilib

for preset in default linux32; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target levelscope levelscope-host host_tests
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
./build/default/host/levelscope-host run --ballistics all --at 3.0:ballistics=PPM@VU \
    --csv "$out/levelscope.csv" --plot "$out/levelscope.png" | tee "$out/summary.txt"
test -s "$out/levelscope.png" && test -s "$out/levelscope.csv"
for name in VU PPM Peak Headroom; do
    grep -q "^$name " "$out/summary.txt" || { echo "no summary line for $name"; exit 1; }
done

./build/default/host/levelscope-host validate
./build/linux32/host/levelscope-host validate --module build/linux32/liblevelscope.so

for preset in default linux32; do
    ctest --preset "$preset" -L host
done
