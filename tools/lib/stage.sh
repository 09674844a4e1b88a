# Progress lines for a long stage: what it does now and how far in it is.
# Sourced by the stages.
stage_start=$SECONDS
step() {
    echo "--- $1 ($((SECONDS - stage_start)) s into the stage)"
}

# run_sharded PROGRAM [ARGS...]: a GoogleTest program's tests in shards, two
# at a time, so a long CPU-bound run uses both cores; fails if any shard does.
# More shards than cores even out tests of unequal length.
run_sharded() {
    local shards=8 pids=() status=0 i
    for ((i = 0; i < shards; i++)); do
        GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i "$@" >"${TMPDIR:-/tmp}/shard-$$-$i.log" 2>&1 &
        pids+=($!)
        if ((${#pids[@]} == 2)); then
            wait "${pids[0]}" || status=1
            pids=("${pids[1]}")
        fi
    done
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    for ((i = 0; i < shards; i++)); do
        grep -E '^\[  (PASSED|FAILED) |^\[  FAILED  \]|Failure' "${TMPDIR:-/tmp}/shard-$$-$i.log" || true
        [ "$status" -eq 0 ] || tail -n 30 "${TMPDIR:-/tmp}/shard-$$-$i.log"
        rm -f "${TMPDIR:-/tmp}/shard-$$-$i.log"
    done
    return "$status"
}
