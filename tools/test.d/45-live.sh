# `levelscope-host live` against a real JACK server (its dummy driver, no
# sound card), on a server name of its own: our feeder plays known audio
# into the ports, live records and meters it, and `run` on the recording
# with the same block and the logged changes as --at must give the same
# output bits, at periods 64, 256 and 1024 and across a port unplugged and
# plugged back (sleep and resume). Then the display in a real terminal
# (tmux): bars, values, marks, a key, a resize, q. Then the server killed
# in the middle of a session, and its period changed in the middle of one.
set -euo pipefail
. tools/lib/packages.sh
ensure_packages libsndfile1-dev nlohmann-json3-dev libcli11-dev libjack-jackd2-dev jackd2 tmux python3

cmake --preset default >/dev/null
cmake --build --preset default --target levelscope levelscope-host live_feeder live_tests
H=$PWD/build/default/host/levelscope-host
FEEDER=$PWD/build/default/tests/live/live_feeder
SAME="python3 $PWD/tools/lib/same_samples.py"

out=$(mktemp -d)
export JACK_DEFAULT_SERVER=levelscope-test-$$
TMUX_SOCKET=levelscope-test-$$
jackd_pid="" feeder_pid="" live_pid=""
stop() { [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null; return 0; }
cleanup() {
    tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null || true
    stop "$live_pid"; stop "$feeder_pid"; stop "$jackd_pid"
    rm -rf "$out"
}
trap cleanup EXIT

start_server() {
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$1" >"$out/jackd.log" 2>&1 &
    jackd_pid=$!
    for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "jackd did not start"; cat "$out/jackd.log"; exit 1
}
stop_server() { stop "$feeder_pid"; feeder_pid=""; stop "$jackd_pid"; jackd_pid=""; }
start_feeder() {
    "$FEEDER" feeder 2 &
    feeder_pid=$!
    for _ in $(seq 100); do jack_lsp | grep -q feeder:out_2 && return 0; sleep 0.1; done
    echo "the feeder did not start"; exit 1
}
json() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print($2)" "$1"; }

# The offline run of a live session's recording must give its outputs.
replay_matches() {
    local dir=$1 period=$2
    local line
    replay=()
    while IFS= read -r line; do if [ -n "$line" ]; then replay+=("$line"); fi; done \
        < <(json "$dir/live.json" "'\\n'.join('--at=' + a for a in d['replay_at'])")
    "$H" run "$dir/rec.wav" --block "$period" --tail 0 --ballistics all "${replay[@]}" --wav "$dir/offline.wav" >/dev/null
    $SAME "$dir/live.wav" "$dir/offline.wav"
    test "$(json "$dir/live.json" "d['callback_allocations']")" = 0 || { echo "the process callback allocated"; exit 1; }
    test "$(json "$dir/live.json" "d['server']['period']")" = "$period"
}

# 1. Periods 64, 256, 1024: a planned change, and channel 2 unplugged for
#    long enough that its instances sleep, then plugged back.
for period in 64 256 1024; do
    echo "--- period $period"
    start_server "$period"
    start_feeder
    dir=$out/p$period && mkdir -p "$dir"
    # Not on a terminal: a line a second, but for --quiet at one period.
    quiet=$([ "$period" = 256 ] && echo "" || echo --quiet)
    "$H" live $quiet --connect 'feeder:out_*' --ballistics all --at 0.3:ballistics=PPM@VU --duration 5 \
        --record "$dir/rec.wav" --wav "$dir/live.wav" --json "$dir/live.json" --csv "$dir/live.csv" --csv-every 480 \
        >"$dir/lines.txt" &
    live_pid=$!
    sleep 1.0
    jack_disconnect feeder:out_2 levelscope:in_2
    sleep 2.8
    jack_connect feeder:out_2 levelscope:in_2
    wait "$live_pid"; live_pid=""
    replay_matches "$dir" "$period"
    # The thinned CSV is every 480th row of the offline run's full one.
    "$H" run "$dir/rec.wav" --block "$period" --tail 0 --ballistics all "${replay[@]}" --csv "$dir/offline.csv" >/dev/null
    awk 'NR == 1 || (NR - 2) % 480 == 0' "$dir/offline.csv" | cmp - "$dir/live.csv"
    if [ -n "$quiet" ]; then
        [ ! -s "$dir/lines.txt" ] || { echo "--quiet said something"; cat "$dir/lines.txt"; exit 1; }
    else
        [ "$(grep -c ' s  ch1 VU ' "$dir/lines.txt")" -ge 4 ] && grep -q '^metered ' "$dir/lines.txt" ||
            { echo "no line a second"; cat "$dir/lines.txt"; exit 1; }
    fi
    asleep=$(json "$dir/live.json" "sum(len(i['sleeps']) for i in d['instances'] if i['channel'] == 2)")
    resumed=$(json "$dir/live.json" "sum(1 for i in d['instances'] for s in i['sleeps'] if s['end'] < d['frames'])")
    echo "ch2 sleeps: $asleep, resumed: $resumed"
    [ "$asleep" -gt 0 ] && [ "$resumed" -gt 0 ] || { echo "channel 2 did not sleep and resume"; exit 1; }
    stop_server
done

# 2. The display in a terminal: bars, values, marks, a key, a resize, q.
echo "--- display"
start_server 256
start_feeder
dir=$out/display && mkdir -p "$dir"
tmux -L "$TMUX_SOCKET" new-session -d -s live -x 100 -y 30 \
    "'$H' live --connect 'feeder:out_*' --ballistics all --record '$dir/rec.wav' --wav '$dir/live.wav' --json '$dir/live.json'; echo \"exit \$?\" > '$dir/exit'; sleep 60"
screen() { tmux -L "$TMUX_SOCKET" capture-pane -p -t live; }
await() {  # a pattern on the screen within seconds
    for _ in $(seq $(($2 * 10))); do screen | grep -q -- "$1" && return 0; sleep 0.1; done
    echo "not on the screen within $2 s: $1"; screen; exit 1
}
await 'levelscope live' 5
await 'dBFS *-60 .* 0' 2
await '\[#' 2
await 'ch2 Headroom' 1
await ' pk ' 1
await 'OVER' 4
tmux -L "$TMUX_SOCKET" send-keys -t live b
await 'every instance: Ballistics=PPM' 3
tmux -L "$TMUX_SOCKET" send-keys -t live Down Down Down o   # every instance, then the first, second, third
await 'ch1 Peak: Output Type=linear' 3
jack_disconnect feeder:out_2 levelscope:in_2
await 'asleep' 5
screen > "$dir/screen.txt"
tmux -L "$TMUX_SOCKET" resize-window -t live -x 60 -y 12
sleep 0.5
wide=$(screen | awk '{ if (length($0) > m) m = length($0) } END { print m }')
lines=$(screen | grep -c . || true)
[ "$wide" -le 60 ] && [ "$lines" -le 12 ] || { echo "the display does not fit 60x12: $wide wide, $lines lines"; screen; exit 1; }
await '\[#*\.*' 1
tmux -L "$TMUX_SOCKET" send-keys -t live q
for _ in $(seq 50); do [ -s "$dir/exit" ] && break; sleep 0.1; done
grep -qx 'exit 0' "$dir/exit" || { echo "q did not end it cleanly"; cat "$dir/exit" 2>/dev/null; screen; exit 1; }
screen | grep -q '^metered ' || { echo "the terminal was not given back"; screen; exit 1; }
replay_matches "$dir" 256
cat "$dir/screen.txt"

# 3. The server killed in the middle: outputs complete with what came, one
#    line, a non-zero status.
echo "--- server killed"
dir=$out/killed && mkdir -p "$dir"
"$H" live --quiet --connect 'feeder:out_*' --ballistics all --duration 30 \
    --record "$dir/rec.wav" --wav "$dir/live.wav" --json "$dir/live.json" 2>"$dir/stderr" &
live_pid=$!
sleep 1.5
kill -9 "$jackd_pid"; wait "$jackd_pid" 2>/dev/null || true; jackd_pid=""
status=0
wait "$live_pid" || status=$?
live_pid=""
stop "$feeder_pid"; feeder_pid=""
cat "$dir/stderr"
[ "$status" -ne 0 ] || { echo "live ended with 0 after losing its server"; exit 1; }
[ "$(wc -l < "$dir/stderr")" -eq 1 ] && grep -q "server went away" "$dir/stderr"
replay_matches "$dir" 256
# 4. The server's period changed while it plays: passed on to the
#    instances, noted with its sample, and the session goes on to its end.
echo "--- period change"
start_server 256
start_feeder
dir=$out/resized && mkdir -p "$dir"
"$H" live --quiet --connect 'feeder:out_*' --ballistics all --duration 2 --json "$dir/live.json" 2>"$dir/stderr" &
live_pid=$!
sleep 0.7
jack_bufsize 128 >/dev/null
wait "$live_pid"; live_pid=""
grep -q "period is now 128" "$dir/stderr" || { echo "no note of the new period"; cat "$dir/stderr"; exit 1; }
test "$(json "$dir/live.json" "[p['period'] for p in d['period_changes']]")" = "[128]"
test "$(json "$dir/live.json" "d['callback_allocations']")" = 0
stop_server
echo "live: all checks passed"
