#!/usr/bin/env bash
# Uploads one file of SIZE_MIB MiB (default 1024, random bytes made on the fly) to a local
# zolvane-sandbox twice, with `zolvane-cli upload` and with `curl -F`, and prints both
# throughputs, their ratio and the peak resident set sizes of the clients and of the sandbox.
# Targets: zolvane-cli at least 1.0x curl's throughput (with its etag check on), zolvane-cli peak
# RSS at most 32 MiB, sandbox at most 64 MiB.
#
# Measure a build without sanitizers:
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZOLVANE_TESTS=OFF
#   cmake --build build-release --target zolvane-sandbox zolvane-cli
#   BUILD=build-release bench/upload.sh
#
# The curl upload needs an upload token, taken from `zolvane-cli token`; TOKEN_FILE may name a
# file holding one instead (then the zolvane-cli upload is skipped when the program is absent).
set -euo pipefail

BUILD=${BUILD:-./build}
SIZE_MIB=${SIZE_MIB:-1024}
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
cleanup() {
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
/usr/bin/time -v -o "$work/sandbox.time" "$sandbox_bin" --data-dir "$work/sandbox" \
    >"$work/sandbox.out" 2>"$work/sandbox.err" &
time_pid=$!
for _ in $(seq 300); do
    grep -qx ready "$work/sandbox.out" 2>/dev/null && break
    kill -0 "$time_pid" 2>/dev/null || { cat "$work/sandbox.err" >&2; die "the sandbox ended"; }
    sleep 0.1
done
grep -qx ready "$work/sandbox.out" || die "the sandbox did not get ready"
sandbox_pid=$(pgrep -P "$time_pid")
setting() { sed -n "s/^$1 *= *//p" "$work/sandbox.out" | head -n 1; }
upload_url=$(setting upload_url)
ca_file=$(setting ca_file)
ZOLVANE_CONFIG=$(sed -n 's/^ZOLVANE_CONFIG=//p' "$work/sandbox.out")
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
peak_mib() { awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1"; }
mib_per_s() { awk -v n="$1" -v m="$SIZE_MIB" 'BEGIN { printf "%.1f", m / (n / 1e9) }'; }

if [ "$have_cli" = 1 ]; then
    echo "uploading with zolvane-cli..." >&2
    cli_ns=$(run cli "$cli_bin" upload bench/zolvane-cli.bin "$file")
fi
echo "uploading with curl..." >&2
curl_ns=$(run curl curl -sS --fail-with-body --cacert "$ca_file" \
    -F "token=<$work/token" -F "key=bench/curl.bin" -F "file=@$file" "$upload_url/")
grep -q '"hash"' "$work/curl.out" || die "curl's upload was not stored: $(cat "$work/curl.out")"

kill -TERM "$sandbox_pid"
wait "$time_pid" || true
sandbox_pid=
time_pid=

printf 'file: %d MiB\n' "$SIZE_MIB"
if [ "$have_cli" = 1 ]; then
    printf 'zolvane-cli upload: %6.2f s  %8s MiB/s  peak RSS %6s MiB (target <= 32)\n' \
        "$(awk -v n="$cli_ns" 'BEGIN { print n / 1e9 }')" "$(mib_per_s "$cli_ns")" \
        "$(peak_mib "$work/cli.time")"
fi
printf 'curl -F:            %6.2f s  %8s MiB/s  peak RSS %6s MiB\n' \
    "$(awk -v n="$curl_ns" 'BEGIN { print n / 1e9 }')" "$(mib_per_s "$curl_ns")" \
    "$(peak_mib "$work/curl.time")"
if [ "$have_cli" = 1 ]; then
    printf 'throughput ratio zolvane-cli / curl: %s (target >= 1.0)\n' \
        "$(awk -v a="$cli_ns" -v b="$curl_ns" 'BEGIN { printf "%.2f", b / a }')"
fi
printf 'sandbox peak RSS: %s MiB (target <= 64)\n' "$(peak_mib "$work/sandbox.time")"
