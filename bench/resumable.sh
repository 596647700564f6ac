#!/usr/bin/env bash
# The resumable multipart upload against the form upload, on a local zolvane-sandbox:
#   0. what the sandbox itself can take: `curl -F` of INGEST_MIB MiB (default 1024), uncapped;
#   1. a link capped per connection (sandbox fault rate=RATE, default 12 MiB/s): a CAPPED_MIB MiB
#      file (default 128) with `zolvane-cli upload` (4 parts in flight) against `curl -F`;
#      target: at least 3.5x curl's throughput;
#   2. uncapped, a BIG_MIB MiB file (default 4096) with `zolvane-cli upload` (resumable) and
#      `zolvane-cli upload --form`: throughput of each, the client's peak RSS (target for the
#      resumable upload: at most 48 MiB), the CPU seconds per GiB the client and the sandbox each
#      spent (target: the resumable client at most 1.2x the form client), and the wall time ratio
#      (target: the resumable upload at least 0.6x the form upload's speed). When a client reaches
#      at least 90 % of what the sandbox took in step 0, the sandbox, not the client, is what was
#      measured, and the script says so;
#   2b. the same against a distant service (sandbox fault latency=LATENCY_MS, default 100: every
#      storage answer waits that long), with a DELAYED_MIB MiB file (default 512): the client's CPU
#      of each and its voluntary context switches (target: the resumable client's CPU at most 1.2x
#      the form client's here too);
#   3. `zolvane-cli upload --limit-rate LIMIT` (default 8M) of a LIMITED_MIB MiB file (default 64),
#      by form and by resumable upload (4 parts in flight sharing the cap): the elapsed seconds of
#      each against the file's size over the cap (target: within 10 %).
#
# Measure a build without sanitizers:
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZOLVANE_TESTS=OFF
#   cmake --build build-release --target zolvane-sandbox zolvane-cli
#   BUILD=build-release bench/resumable.sh
set -euo pipefail

BUILD=${BUILD:-./build}
INGEST_MIB=${INGEST_MIB:-1024}
CAPPED_MIB=${CAPPED_MIB:-128}
BIG_MIB=${BIG_MIB:-4096}
RATE=${RATE:-$((12 * 1048576))}
LIMITED_MIB=${LIMITED_MIB:-64}
LATENCY_MS=${LATENCY_MS:-100}
DELAYED_MIB=${DELAYED_MIB:-512}
LIMIT=${LIMIT:-8M}
sandbox_bin=$BUILD/sandbox/zolvane-sandbox
cli_bin=$BUILD/tools/zolvane-cli

die() {
    echo "resumable.sh: $*" >&2
    exit 1
}

[ -x "$sandbox_bin" ] || die "no $sandbox_bin (set BUILD to the build directory)"
[ -x "$cli_bin" ] || die "no $cli_bin (set BUILD to the build directory)"
[ -x /usr/bin/time ] || die "needs /usr/bin/time (Debian package: time)"

work=$(mktemp -d "${TMPDIR:-/tmp}/zolvane-bench.XXXXXX")
time_pid=
sandbox_pid=
stop_sandbox() {
    if [ -n "$sandbox_pid" ]; then kill -TERM "$sandbox_pid" 2>/dev/null || true; fi
    if [ -n "$time_pid" ]; then wait "$time_pid" 2>/dev/null || true; fi
    sandbox_pid=
    time_pid=
}
cleanup() {
    stop_sandbox
    rm -rf "$work"
}
trap cleanup EXIT
# The token and the settings stay readable by this user only.
umask 077
# Resume records of this run stay in the run's folder.
export XDG_STATE_HOME=$work/state

# shellcheck source-path=SCRIPTDIR source=../tests/sandbox_start.sh
. "$(dirname "$0")/../tests/sandbox_start.sh"

# start_sandbox [FAULT]: a fresh sandbox (fresh data folder: nothing stored from a run before).
start_sandbox() {
    local data=$work/sandbox-$RANDOM
    local args=(--data-dir "$data")
    if [ -n "${1:-}" ]; then args+=(--storage-fault "$1"); fi
    sandbox_start "$work/sandbox" /usr/bin/time -v -o "$work/sandbox.time" "$sandbox_bin" \
        "${args[@]}" || die "the sandbox did not start"
    time_pid=$sandbox_start_pid
    sandbox_pid=$(pgrep -P "$time_pid")
    upload_url=$(sandbox_setting "$work/sandbox" upload_url)
    ca_file=$(sandbox_setting "$work/sandbox" ca_file)
    ZOLVANE_CONFIG=$(sandbox_config "$work/sandbox")
    export ZOLVANE_CONFIG
    [ -n "$upload_url" ] && [ -n "$ca_file" ] && [ -n "$ZOLVANE_CONFIG" ] ||
        die "the sandbox did not print upload_url, ca_file and ZOLVANE_CONFIG"
    # The token goes to curl through a file ("token=<file"), never on a command line.
    "$cli_bin" token >"$work/token.out" || die "zolvane-cli token failed"
    sed -n 's/.*"token" *: *"\([^"]*\)".*/\1/p' "$work/token.out" | head -n 1 | tr -d '\n' \
        >"$work/token"
    [ -s "$work/token" ] || die "no upload token"
}

# run NAME COMMAND...: runs it under /usr/bin/time; prints the wall time in nanoseconds.
run() {
    local name=$1 start end
    shift
    start=$(date +%s%N)
    if ! /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err"; then
        cat "$work/$name.out" "$work/$name.err" >&2
        die "$name failed"
    fi
    end=$(date +%s%N)
    echo $((end - start))
}
# CPU seconds (user + system) a finished command took, from its /usr/bin/time report.
cpu_s() {
    awk -F': ' '/User time|System time/ { t += $2 } END { printf "%.2f", t }' "$work/$1.time"
}
switches() { awk -F': ' '/Voluntary context switches/ { print $2 }' "$work/$1.time"; }
# CPU clock ticks the running sandbox has used so far.
sandbox_ticks() { awk '{ print $14 + $15 }' "/proc/$sandbox_pid/stat"; }
per_gib() { awk -v s="$1" -v m="$2" 'BEGIN { printf "%.2f", s * 1024 / m }'; }
peak_mib() { awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/$1.time"; }
mib_per_s() { awk -v n="$1" -v m="$2" 'BEGIN { printf "%.1f", m / (n / 1e9) }'; }
curl_upload() {  # NAME FILE KEY: prints the wall time in nanoseconds
    run "$1" curl -sS --fail-with-body --cacert "$ca_file" \
        -F "token=<$work/token" -F "key=$3" -F "file=@$2" "$upload_url/"
    grep -q '"hash"' "$work/$1.out" || die "curl's upload was not stored: $(cat "$work/$1.out")"
}
make_file() {  # PATH MIB
    echo "making a $2 MiB file..." >&2
    head -c $(($2 * 1048576)) /dev/urandom >"$1"
}

# 0. What the sandbox itself takes in, uncapped, from curl.
make_file "$work/ingest.bin" "$INGEST_MIB"
start_sandbox
echo "0. sandbox ingest (curl -F, $INGEST_MIB MiB)..." >&2
ingest_ns=$(curl_upload ingest "$work/ingest.bin" bench/ingest.bin)
stop_sandbox
rm -f "$work/ingest.bin"
ingest=$(mib_per_s "$ingest_ns" "$INGEST_MIB")

# 1. A link capped per connection.
make_file "$work/capped.bin" "$CAPPED_MIB"
start_sandbox "rate=$RATE"
echo "1. capped at $RATE bytes/s per connection, $CAPPED_MIB MiB..." >&2
capped_cli_ns=$(run capped-cli "$cli_bin" upload bench/capped-cli.bin "$work/capped.bin")
capped_curl_ns=$(curl_upload capped-curl "$work/capped.bin" bench/capped-curl.bin)
stop_sandbox
rm -f "$work/capped.bin"

# 2. A large file, uncapped: resumable against form.
make_file "$work/big.bin" "$BIG_MIB"
start_sandbox
echo "2. uncapped, $BIG_MIB MiB, resumable then form..." >&2
ticks=$(getconf CLK_TCK)
t0=$(sandbox_ticks)
big_rio_ns=$(run big-rio "$cli_bin" upload --resumable bench/big-rio.bin "$work/big.bin")
t1=$(sandbox_ticks)
big_form_ns=$(run big-form "$cli_bin" upload --form bench/big-form.bin "$work/big.bin")
t2=$(sandbox_ticks)
sandbox_rio_s=$(awk -v a="$t0" -v b="$t1" -v t="$ticks" 'BEGIN { printf "%.2f", (b - a) / t }')
sandbox_form_s=$(awk -v a="$t1" -v b="$t2" -v t="$ticks" 'BEGIN { printf "%.2f", (b - a) / t }')
stop_sandbox
rm -f "$work/big.bin"

# 2b. The same against a distant service.
make_file "$work/delayed.bin" "$DELAYED_MIB"
start_sandbox "latency=$LATENCY_MS"
echo "2b. $LATENCY_MS ms per storage answer, $DELAYED_MIB MiB, resumable then form..." >&2
delayed_rio_ns=$(run delayed-rio "$cli_bin" upload --resumable bench/delayed-rio.bin \
    "$work/delayed.bin")
delayed_form_ns=$(run delayed-form "$cli_bin" upload --form bench/delayed-form.bin \
    "$work/delayed.bin")
stop_sandbox
rm -f "$work/delayed.bin"

# 3. The client's own cap, on an uncapped sandbox.
limit_bytes=$(awk -v l="$LIMIT" 'BEGIN {
    n = l + 0; s = toupper(substr(l, length(l)))
    print (s == "K" ? n * 1024 : s == "M" ? n * 1048576 : n) }')
make_file "$work/limited.bin" "$LIMITED_MIB"
start_sandbox
echo "3. --limit-rate $LIMIT, $LIMITED_MIB MiB, form then resumable..." >&2
limited_form_ns=$(run limited-form "$cli_bin" upload --form --limit-rate "$LIMIT" \
    bench/limited-form.bin "$work/limited.bin")
limited_rio_ns=$(run limited-rio env ZOLVANE_UPLOAD_THREADS=4 "$cli_bin" upload --resumable \
    --limit-rate "$LIMIT" bench/limited-rio.bin "$work/limited.bin")
stop_sandbox
rm -f "$work/limited.bin"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }
limit_note() {  # MIB_PER_S
    awk -v c="$1" -v s="$ingest" 'BEGIN { if (c >= 0.9 * s) print "  (at the sandbox'"'"'s own limit: the sandbox is what was measured)" }'
}
echo
printf '0. sandbox ingest (curl -F, uncapped):   %8s MiB/s\n' "$ingest"
printf '1. capped at %s MiB/s per connection, %d MiB:\n' \
    "$(awk -v r="$RATE" 'BEGIN { printf "%.1f", r / 1048576 }')" "$CAPPED_MIB"
printf '   zolvane-cli upload (4 parts in flight): %8s MiB/s\n' \
    "$(mib_per_s "$capped_cli_ns" "$CAPPED_MIB")"
printf '   curl -F:                                %8s MiB/s\n' \
    "$(mib_per_s "$capped_curl_ns" "$CAPPED_MIB")"
printf '   ratio: %s (target >= 3.5)\n' "$(ratio "$capped_cli_ns" "$capped_curl_ns")"
big_rio=$(mib_per_s "$big_rio_ns" "$BIG_MIB")
big_form=$(mib_per_s "$big_form_ns" "$BIG_MIB")
printf '2. uncapped, %d MiB:\n' "$BIG_MIB"
printf '   zolvane-cli upload --resumable: %8s MiB/s  peak RSS %6s MiB (target <= 48)%s\n' \
    "$big_rio" "$(peak_mib big-rio)" "$(limit_note "$big_rio")"
printf '   zolvane-cli upload --form:      %8s MiB/s  peak RSS %6s MiB%s\n' \
    "$big_form" "$(peak_mib big-form)" "$(limit_note "$big_form")"
printf '   CPU s/GiB, client (sandbox): resumable %s (%s), form %s (%s)\n' \
    "$(per_gib "$(cpu_s big-rio)" "$BIG_MIB")" "$(per_gib "$sandbox_rio_s" "$BIG_MIB")" \
    "$(per_gib "$(cpu_s big-form)" "$BIG_MIB")" "$(per_gib "$sandbox_form_s" "$BIG_MIB")"
printf '   client CPU resumable / form: %s (target <= 1.2)\n' \
    "$(awk -v a="$(cpu_s big-rio)" -v b="$(cpu_s big-form)" 'BEGIN { printf "%.2f", a / b }')"
printf '   speed resumable / form: %s (target >= 0.6)\n' "$(ratio "$big_rio_ns" "$big_form_ns")"
printf '2b. %d ms per storage answer, %d MiB:\n' "$LATENCY_MS" "$DELAYED_MIB"
delayed_line() {  # NAME NANOSECONDS
    printf '   %-13s %8s MiB/s  CPU %s s/GiB  voluntary context switches %s\n' "$1" \
        "$(mib_per_s "$2" "$DELAYED_MIB")" "$(per_gib "$(cpu_s "$1")" "$DELAYED_MIB")" \
        "$(switches "$1")"
}
delayed_line delayed-rio "$delayed_rio_ns"
delayed_line delayed-form "$delayed_form_ns"
printf '   client CPU resumable / form: %s (target <= 1.2)\n' \
    "$(awk -v a="$(cpu_s delayed-rio)" -v b="$(cpu_s delayed-form)" 'BEGIN { printf "%.2f", a / b }')"
limited_expected=$(awk -v m="$LIMITED_MIB" -v b="$limit_bytes" 'BEGIN { printf "%.2f", m * 1048576 / b }')
limited_line() {  # NAME NANOSECONDS
    awk -v name="$1" -v n="$2" -v e="$limited_expected" \
        'BEGIN { printf "   %-32s %6.2f s  (%.3f of the expected)\n", name, n / 1e9, n / 1e9 / e }'
}
printf '3. --limit-rate %s, %d MiB, expected %s s (target: within 10 %%):\n' \
    "$LIMIT" "$LIMITED_MIB" "$limited_expected"
limited_line "zolvane-cli upload --form:" "$limited_form_ns"
limited_line "zolvane-cli upload --resumable:" "$limited_rio_ns"
