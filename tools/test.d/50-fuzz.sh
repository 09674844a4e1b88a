# The libFuzzer target under AddressSanitizer and UndefinedBehaviorSanitizer:
# checks that the seed corpus is what its generator writes, replays it and
# every regression input, shows that the seeds catch the faults planted in
# twins of the module, then fuzzes on every core for a bounded time
# (LEVELSCOPE_FUZZ_SECONDS, default 60). Any finding fails the stage; the
# input that caused it is left in build/fuzz/artifacts/.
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

# The seeds are generated: tests/fuzz/make_seeds.cpp must still write them
# byte for byte.
mkdir "$work/seeds"
build/fuzz/tests/fuzz/levelscope_fuzz_seeds "$work/seeds" >/dev/null
if ! diff -r "$work/seeds" tests/fuzz/corpus >"$work/seeds.diff"; then
    cat "$work/seeds.diff"
    echo "tests/fuzz/corpus differs from what make_seeds.cpp writes: regenerate it" >&2
    exit 1
fi

mapfile -t inputs < <(find tests/fuzz/corpus tests/fuzz/regressions -type f ! -name '*.md' | sort)
echo "replaying ${#inputs[@]} committed inputs"
if ! "$fuzzer" "${inputs[@]}" >"$work/replay.log" 2>&1; then
    tail -n 80 "$work/replay.log"
    echo "a committed input fails: rerun it with $fuzzer <input>" >&2
    exit 1
fi

# The planted faults: twins of the module built with one fault each
# (tests/fuzz/CMakeLists.txt). Every seed is replayed against each twin; the
# seeds written for a fault must fail with the report that fault gives, where
# the clean build above passed them all.
#   twin         seeds that must catch it            their report
planted=(
    "plain_clock wrap-changes,wrap-resume           levelscope fuzz check failed"
    "block_bound careless-block-start               AddressSanitizer: SEGV on unknown address"
    "serial_order far-and-late,resume-reorders      levelscope fuzz check failed"
    "resume_unordered resume-reorders               levelscope fuzz check failed"
)
for row in "${planted[@]}"; do
    read -r twin expected report <<<"$row"
    library=build/fuzz/tests/fuzz/liblevelscope_planted_$twin.so
    caught=()
    for input in tests/fuzz/corpus/*; do
        name=$(basename "$input")
        if LEVELSCOPE_MODULE=$library LEVELSCOPE_BASELINE_MODULE=$library "$fuzzer" "$input" \
            >"$work/planted-$name.log" 2>&1; then
            continue
        fi
        caught+=("$name")
    done
    echo "planted fault $twin: caught by ${#caught[@]} of $(find tests/fuzz/corpus -type f | wc -l) seeds (${caught[*]})"
    for name in ${expected//,/ }; do
        if ! grep -q "$report" "$work/planted-$name.log"; then
            tail -n 40 "$work/planted-$name.log"
            echo "the seed $name does not catch the planted fault $twin with '$report'" >&2
            exit 1
        fi
    done
done

# New inputs go to a scratch folder, never into the committed corpus.
# One fuzzer per core, sharing that folder (each reloads what the others
# found), for LEVELSCOPE_FUZZ_SECONDS (default 60): on two cores as many
# executions as one fuzzer in two minutes. Slow inputs (a host reporting
# tens of thousands of pins) get less of the time, which keeps the rate of
# executions up.
mkdir "$work/corpus"
workers=$(nproc)
pids=()
for ((worker = 0; worker < workers; worker++)); do
    "$fuzzer" -max_total_time="${LEVELSCOPE_FUZZ_SECONDS:-60}" -entropic_scale_per_exec_time=1 -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "$work/corpus" tests/fuzz/corpus \
        >"$work/fuzz-$worker.log" 2>&1 &
    pids+=($!)
done
status=0
for ((worker = 0; worker < workers; worker++)); do
    if ! wait "${pids[$worker]}"; then
        status=1
        tail -n 80 "$work/fuzz-$worker.log"
    fi
done
if [ "$status" -ne 0 ]; then
    echo "the fuzzer found a fault; the input is in $artifacts/" >&2
    exit "$status"
fi
for ((worker = 0; worker < workers; worker++)); do
    echo "fuzzer $worker:"
    grep -E '^#[0-9]+\s+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' \
        "$work/fuzz-$worker.log"
done
