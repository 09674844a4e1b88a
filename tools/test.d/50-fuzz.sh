# The libFuzzer target under AddressSanitizer and UndefinedBehaviorSanitizer:
# replays the committed seed corpus and every regression input, then fuzzes
# for a bounded time (LEVELSCOPE_FUZZ_SECONDS, default 60). Any finding fails
# the stage; the input that caused it is left in build/fuzz/artifacts/.
set -euo pipefail
. tools/lib/packages.sh
ensure_packages clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

fuzzer=build/fuzz/tests/fuzz/levelscope_fuzzer
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t inputs < <(find tests/fuzz/corpus tests/fuzz/regressions -type f ! -name '*.md' 2>/dev/null | sort)
echo "replaying ${#inputs[@]} committed inputs"
if ! "$fuzzer" "${inputs[@]}" >"$work/replay.log" 2>&1; then
    tail -n 80 "$work/replay.log"
    echo "a committed input fails: rerun it with $fuzzer <input>" >&2
    exit 1
fi

# New inputs go to a scratch folder, never into the committed corpus.
# Slow inputs (a host reporting tens of thousands of pins) get less of the
# time, which keeps the rate of executions up.
mkdir "$work/corpus"
status=0
"$fuzzer" -max_total_time="${LEVELSCOPE_FUZZ_SECONDS:-60}" -entropic_scale_per_exec_time=1 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "$work/corpus" tests/fuzz/corpus \
    >"$work/fuzz.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    tail -n 80 "$work/fuzz.log"
    echo "the fuzzer found a fault; the input is in $artifacts/" >&2
    exit "$status"
fi
grep -E '^#[0-9]+\s+(INITED|DONE)|^stat::' "$work/fuzz.log"
