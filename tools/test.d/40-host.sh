# The README's main command as it stands, on the built-in signal, with its
# outputs checked. The host's own tests and the validator against our
# library already ran in the 64-bit, 32-bit and sanitizer suites.
set -euo pipefail
. tools/lib/packages.sh
ensure_packages libsndfile1-dev gnuplot-nox nlohmann-json3-dev libcli11-dev

cmake --preset default >/dev/null
cmake --build --preset default --target levelscope levelscope-host

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
./build/default/host/levelscope-host run --ballistics all --at 3.0:ballistics=PPM@VU \
    --csv "$out/levelscope.csv" --plot "$out/levelscope.png" | tee "$out/summary.txt"
test -s "$out/levelscope.png" && test -s "$out/levelscope.csv"
for name in VU PPM Peak Headroom; do
    grep -q "^$name " "$out/summary.txt" || { echo "no summary line for $name"; exit 1; }
done
