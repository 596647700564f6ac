#!/usr/bin/env bash
# Uploads one file of SIZE_MIB MiB (default 1024, random bytes made on the fly) to a local
# zolvane-sandbox twice, with `zolvane-cli upload` and with `curl -F`, and prints both
# throughputs, their ratio, each client's CPU time against what the job needs at least (curl's own
# CPU plus one SHA-1 pass over the file, the etag check) and the peak resident set sizes of the
# clients and of the sandbox.
# Targets on a 2-core machine, where the sandbox takes one core: zolvane-cli at least 0.8x curl's
# throughput (with its etag check on), its CPU at most 1.1x that least, peak RSS at most 32 MiB;
# the sandbox at most 64 MiB.
#
# Measure a build without sanitizers:
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZOLVANE_TESTS=OFF
#   cmake --build build-release --target zolvane-sandbox zolvane-cli
#   BUILD=build-release bench/upload.sh
#
# PEER=sink sends both uploads to bench/tls_sink.py instead of the sandbox's storage endpoint (the
# token still comes from the sandbox): a peer that discards the bytes and answers with the file's
# etag, so that the clients, not the sandbox's hashing and storing, are what is measured.
#
# Both go by the form upload (zolvane-cli --form: a file this size would otherwise go in parts).
# The curl upload needs an upload token, taken from `zolvane-cli token`; TOKEN_FILE may name a
# file holding one instead (then the zolvane-cli upload is skipped when the program is absent).
set -euo pipefail

BUILD=${BUILD:-./build}
SIZE_MIB=${SIZE_MIB:-1024}
PEER=${PEER:-sandbox}
ROUNDS=${ROUNDS:-3}
sandbox_bin=$BUILD/sandbox/zolvane-sandbox
cli_bin=$BUILD/tools/zolvane-cli

die() {
    echo "upload.sh: $*" >&2
    exit 1
}

[ -x "$sandbox_bin" ] || die "no $sandbox_bin (set BUILD to the build directory)"
[ -x /usr/bin/time ] || die "needs /usr/bin/time (Debian package: time)"
have_cli=0
[ -x "$cli_bin" ] && have_cli=1
[ "$have_cli" = 1 ] || [ -n "${TOKEN_FILE:-}" ] || die "no $cli_bin and no TOKEN_FILE"

work=$(mktemp -d "${TMPDIR:-/tmp}/zolvane-bench.XXXXXX")
time_pid=
sandbox_pid=
sink_pid=
cleanup() {
    if [ -n "$sink_pid" ]; then kill -TERM "$sink_pid" 2>/dev/null || true; fi
    if [ -n "$sandbox_pid" ]; then kill -TERM "$sandbox_pid" 2>/dev/null || true; fi
    if [ -n "$time_pid" ]; then wait "$time_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
# The token and the settings stay readable by this user only.
umask 077

file=$work/bench.bin
echo "making a $SIZE_MIB MiB file..." >&2
head -c $((SIZE_MIB * 1048576)) /dev/urandom >"$file"

# /usr/bin/time runs the sandbox, so that its peak RSS is known when it ends.
# shellcheck source-path=SCRIPTDIR source=../tests/sandbox_start.sh
. "$(dirname "$0")/../tests/sandbox_start.sh"
sandbox_start "$work/sandbox" /usr/bin/time -v -o "$work/sandbox.time" "$sandbox_bin" \
    --data-dir "$work/sandbox" || die "the sandbox did not start"
time_pid=$sandbox_start_pid
sandbox_pid=$(pgrep -P "$time_pid")
upload_url=$(sandbox_setting "$work/sandbox" upload_url)
ca_file=$(sandbox_setting "$work/sandbox" ca_file)
ZOLVANE_CONFIG=$(sandbox_config "$work/sandbox")
export ZOLVANE_CONFIG
[ -n "$upload_url" ] && [ -n "$ca_file" ] && [ -n "$ZOLVANE_CONFIG" ] ||
    die "the sandbox did not print upload_url, ca_file and ZOLVANE_CONFIG"

# The token goes to curl through a file ("token=<file"), never on a command line.
if [ -n "${TOKEN_FILE:-}" ]; then
    tr -d '\r\n' <"$TOKEN_FILE" >"$work/token"
else
    "$cli_bin" token >"$work/token.out" || die "zolvane-cli token failed"
    # Either a JSON reply holding "token":"..." or the token alone on the last line.
    token=$(sed -n 's/.*"token" *: *"\([^"]*\)".*/\1/p' "$work/token.out" | head -n 1)
    [ -n "$token" ] || token=$(grep -v '^$' "$work/token.out" | tail -n 1)
    printf %s "$token" >"$work/token"
    unset token
fi
[ -s "$work/token" ] || die "no upload token"

key_of() { echo "bench/$1.bin"; }
case $PEER in
sandbox) ;;
sink)
    command -v python3 >/dev/null || die "PEER=sink needs python3"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
        -subj /CN=localhost -addext subjectAltName=DNS:localhost \
        -keyout "$work/sink.key" -out "$work/sink.crt" 2>/dev/null || die "no certificate for the sink"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    # The sink answers every upload with one key: both clients send under it.
    sandbox_start "$work/sink" python3 "$(dirname "$0")/tls_sink.py" "$port" "$work/sink.crt" \
        "$work/sink.key" "$file" bench/sink.bin || die "the sink did not start"
    sink_pid=$sandbox_start_pid
    # The record server is still the sandbox's: one CA file names both certificates.
    cat "$ca_file" "$work/sink.crt" >"$work/both.crt"
    upload_url=https://localhost:$port ca_file=$work/both.crt
    export ZOLVANE_UPLOAD_URL=$upload_url ZOLVANE_CA_FILE=$ca_file
    key_of() { echo bench/sink.bin; }
    ;;
*) die "PEER is sandbox or sink, not $PEER" ;;
esac

# run NAME COMMAND...: runs it under /usr/bin/time, prints the wall time in nanoseconds.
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
cpu_s() { awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f\n", s }' "$1"; }
peak_mib() { awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1"; }
mib_per_s() { awk -v n="$1" -v m="$SIZE_MIB" 'BEGIN { printf "%.1f", m / (n / 1e9) }'; }

# Both uploads are bound by the same two cores the sandbox uses, so one pair of runs says little:
# take ROUNDS of each, alternating which goes first, and compare the medians.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
upload_cli() {
    run "cli-$1" "$cli_bin" upload --form "$(key_of "zolvane-cli-$1")" "$file" >>"$work/cli.ns"
    cpu_s "$work/cli-$1.time" >>"$work/cli.cpu"
}
upload_curl() {
    run "curl-$1" curl -sS --fail-with-body --cacert "$ca_file" \
        -F "token=<$work/token" -F "key=$(key_of "curl-$1")" -F "file=@$file" "$upload_url/" \
        >>"$work/curl.ns"
    cpu_s "$work/curl-$1.time" >>"$work/curl.cpu"
    grep -q '"hash"' "$work/curl-$1.out" ||
        die "curl's upload was not stored: $(cat "$work/curl-$1.out")"
}
hash_once() {
    run "sha1-$1" openssl dgst -sha1 "$file" >/dev/null
    cpu_s "$work/sha1-$1.time" >>"$work/sha1.cpu"
}
for round in $(seq "$ROUNDS"); do
    echo "round $round of $ROUNDS..." >&2
    hash_once "$round"
    if [ "$have_cli" = 1 ] && [ $((round % 2)) = 1 ]; then upload_cli "$round"; fi
    upload_curl "$round"
    if [ "$have_cli" = 1 ] && [ $((round % 2)) = 0 ]; then upload_cli "$round"; fi
done
peak_of() { for f in "$work"/$1-*.time; do peak_mib "$f"; echo; done | sort -n | tail -n 1; }
per_run() { while read -r ns; do printf ' %s' "$(mib_per_s "$ns")"; done <"$1"; }
[ "$have_cli" = 1 ] && cli_ns=$(median <"$work/cli.ns")
curl_ns=$(median <"$work/curl.ns")
curl_cpu=$(median <"$work/curl.cpu")
sha1_cpu=$(median <"$work/sha1.cpu")
least_cpu=$(awk -v a="$curl_cpu" -v b="$sha1_cpu" 'BEGIN { printf "%.2f", a + b }')

kill -TERM "$sandbox_pid"
wait "$time_pid" || true
sandbox_pid=
time_pid=

printf 'file: %d MiB, %d rounds, to the %s; medians, then each run in MiB/s\n' "$SIZE_MIB" \
    "$ROUNDS" "$PEER"
if [ "$have_cli" = 1 ]; then
    printf 'zolvane-cli upload: %6.2f s  %8s MiB/s  peak RSS %6s MiB (target <= 32)  runs:%s\n' \
        "$(awk -v n="$cli_ns" 'BEGIN { print n / 1e9 }')" "$(mib_per_s "$cli_ns")" \
        "$(peak_of cli)" "$(per_run "$work/cli.ns")"
fi
printf 'curl -F:            %6.2f s  %8s MiB/s  peak RSS %6s MiB                runs:%s\n' \
    "$(awk -v n="$curl_ns" 'BEGIN { print n / 1e9 }')" "$(mib_per_s "$curl_ns")" \
    "$(peak_of curl)" "$(per_run "$work/curl.ns")"
if [ "$have_cli" = 1 ]; then
    printf 'throughput ratio zolvane-cli / curl: %s (target >= 0.8)\n' \
        "$(awk -v a="$cli_ns" -v b="$curl_ns" 'BEGIN { printf "%.2f", b / a }')"
fi
printf 'CPU, user + system, medians: curl -F %s s, one SHA-1 pass (openssl dgst) %s s, least %s s\n' \
    "$curl_cpu" "$sha1_cpu" "$least_cpu"
if [ "$have_cli" = 1 ]; then
    cli_cpu=$(median <"$work/cli.cpu")
    printf 'zolvane-cli CPU: %s s, %s x the least (target <= 1.1)\n' "$cli_cpu" \
        "$(awk -v a="$cli_cpu" -v b="$least_cpu" 'BEGIN { printf "%.2f", a / b }')"
fi
if [ "$PEER" = sandbox ]; then
    printf 'sandbox peak RSS: %s MiB (target <= 64)\n' "$(peak_mib "$work/sandbox.time")"
fi
