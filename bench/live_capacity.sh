#!/usr/bin/env bash
# How much `levelscope-host live` meters in real time, on the dummy driver
# of a JACK server at period 64 and 48 kHz (no sound card): the most
# channels x ballistics (all four) that run 60 s without an xrun, and the
# server's DSP load (jack_cpu_load) at 8 channels x 4 ballistics beside
# jackmeter's jack_meter metering the same 8 channels (one client per
# channel), both over the feeder alone, in the same server. Slow (several
# minutes) and not a test: run it by hand, on an otherwise idle machine
# where possible, and put its figures in the README's "Live" section.
# Usage: bench/live_capacity.sh [CHANNELS...]   (default: 1 2 4 8 16 32 48 64)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh
ensure_packages libjack-jackd2-dev jackd2 jackmeter python3
cmake --preset default >/dev/null
cmake --build --preset default --target levelscope levelscope-host live_feeder >/dev/null
H=$PWD/build/default/host/levelscope-host
FEEDER=$PWD/build/default/tests/live/live_feeder
export JACK_DEFAULT_SERVER=levelscope-bench-$$
out=$(mktemp -d)
pids=()
jackd_pid=""
cleanup() {
    for p in "${pids[@]}" $jackd_pid; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$out"
}
trap cleanup EXIT

# The server as a user runs it: real-time scheduling where the system
# allows it (the figures say which), the dummy driver.
start_server() {
    local mode=-R
    chrt -f 10 true 2>/dev/null || mode=--no-realtime
    realtime=$([ "$mode" = -R ] && echo "real-time" || echo "not real-time")
    jackd $mode -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 64 >"$out/jackd.log" 2>&1 &
    jackd_pid=$!
    for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "jackd did not start"; exit 1
}
stop_all() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
}
feeder() {
    "$FEEDER" feeder "$1" & pids+=($!)
    for _ in $(seq 100); do jack_lsp | grep -q "feeder:out_$1\$" && return 0; sleep 0.1; done
    echo "the feeder did not start"; exit 1
}
# The mean of jack_cpu_load's figures over seconds, its first left out.
load_over() {
    timeout "$1" jack_cpu_load 2>/dev/null | awk '/DSP load/ { n++; if (n > 1) { s += $4; m++ } } END { printf "%.2f", s / m }' || true
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
start_server
echo "server: dummy driver, 48000 Hz, period 64, $realtime"

# 0. The least a session can be, 1 channel x 1 ballistics: the xruns the
#    machine has anyway (a loaded machine has some even then).
feeder 1
"$H" live --quiet --channels 1 --ballistics VU --connect 'feeder:out_*' --duration 60 --json "$out/base.json"
base=$(python3 -c "import json; print(len(json.load(open('$out/base.json'))['xruns']))")
echo "baseline: 1 channel x 1 ballistics for 60 s: $base xrun(s)"
stop_all

# 1. Capacity: 60 s each; the most without an xrun. Each is said, so that
#    on a loaded machine the xruns can be set against the baseline's.
best=0
for channels in ${@:-1 2 4 8 16 32 48 64}; do
    feeder "$channels"
    "$H" live --quiet --channels "$channels" --ballistics all --connect 'feeder:out_*' --duration 60 \
        --json "$out/cap.json"
    xruns=$(python3 -c "import json; print(len(json.load(open('$out/cap.json'))['xruns']))")
    echo "capacity: $channels channels x 4 ballistics = $((channels * 4)) instances for 60 s: $xruns xrun(s)"
    stop_all
    if [ "$xruns" -eq 0 ]; then best=$channels; fi
done
if [ "$best" -gt 0 ]; then
    echo "capacity: at most $best channels x 4 ballistics ($((best * 4)) instances) of those tried without an xrun"
else
    echo "capacity: none of those tried ran without an xrun (the baseline had $base)"
fi

# 2. DSP load at 8 channels: the feeder alone, then with live (8 x 4),
#    then with jackmeter's 8 clients instead.
feeder 8
alone=$(load_over 20)
"$H" live --quiet --channels 8 --ballistics all --connect 'feeder:out_*' --duration 30 --json "$out/load.json" &
pids+=($!)
sleep 3
with_live=$(load_over 20)
wait "${pids[-1]}"; unset 'pids[-1]'
for c in 1 2 3 4 5 6 7 8; do jack_meter -n "feeder:out_$c" >/dev/null 2>&1 & pids+=($!); done
sleep 3
with_jackmeter=$(load_over 20)
echo "DSP load (jack_cpu_load, mean of 20 s): feeder alone $alone%"
echo "DSP load: + levelscope-host live, 8 channels x 4 ballistics (32 instances, 1 client): $with_live%"
echo "DSP load: + jackmeter, 8 jack_meter clients (1 reading each): $with_jackmeter%"
