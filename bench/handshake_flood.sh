#!/usr/bin/env bash
# How long a normal upload's TLS handshake takes while FLOOD connections (default 3000) hold the
# storage port with half a ClientHello each, reopened as soon as the sandbox closes one, so that
# FLOOD stay open throughout. Prints the handshake (curl's time_appconnect) and the whole upload
# of a 64 KiB file, once before the flood and ROUNDS times (default 5) during it, then the median
# and the worst handshake under the flood, and the sandbox's resident memory. Target: under 2 s.
# First, on the idle sandbox, BURST (default 64) connects at once: how many waited for a SYN
# retry (a second or more) because the listen queue was full.
#
# Measure a build without sanitizers:
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZOLVANE_TESTS=OFF
#   cmake --build build-release --target zolvane-sandbox zolvane-cli
#   BUILD=build-release bench/handshake_flood.sh
#
# The upload needs a token, taken from `zolvane-cli token`; TOKEN_FILE may name a file holding
# one instead. Needs python3 (the flood) and curl.
set -euo pipefail

BUILD=${BUILD:-./build}
FLOOD=${FLOOD:-3000}
ROUNDS=${ROUNDS:-5}
SETTLE=${SETTLE:-3}
BURST=${BURST:-64}  # seconds between the flood being whole and the first measured upload
sandbox_bin=$BUILD/sandbox/zolvane-sandbox
cli_bin=$BUILD/tools/zolvane-cli

die() {
    echo "handshake_flood.sh: $*" >&2
    exit 1
}

[ -x "$sandbox_bin" ] || die "no $sandbox_bin (set BUILD to the build directory)"
command -v python3 >/dev/null || die "needs python3"
command -v curl >/dev/null || die "needs curl"
[ -x "$cli_bin" ] || [ -n "${TOKEN_FILE:-}" ] || die "no $cli_bin and no TOKEN_FILE"
# The flood's sockets and ours; the sandbox raises its own limit.
[ "$(ulimit -n)" -ge $((FLOOD + 100)) ] || ulimit -n "$(ulimit -Hn)"
[ "$(ulimit -n)" -ge $((FLOOD + 100)) ] || die "the descriptor limit $(ulimit -Hn) is below $((FLOOD + 100))"

work=$(mktemp -d "${TMPDIR:-/tmp}/zolvane-flood.XXXXXX")
sandbox_pid=
flood_pid=
cleanup() {
    if [ -n "$flood_pid" ]; then kill -TERM "$flood_pid" 2>/dev/null || true; fi
    if [ -n "$sandbox_pid" ]; then kill -TERM "$sandbox_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
umask 077

# shellcheck source-path=SCRIPTDIR source=../tests/sandbox_start.sh
. "$(dirname "$0")/../tests/sandbox_start.sh"
sandbox_start "$work/sandbox" "$sandbox_bin" --data-dir "$work/sandbox" ||
    die "the sandbox did not start"
sandbox_pid=$sandbox_start_pid
upload_url=$(sandbox_setting "$work/sandbox" upload_url)
ca_file=$(sandbox_setting "$work/sandbox" ca_file)
ZOLVANE_CONFIG=$(sandbox_config "$work/sandbox")
export ZOLVANE_CONFIG
port=${upload_url##*:}
[ -n "$port" ] && [ -n "$ca_file" ] || die "the sandbox did not print upload_url and ca_file"

# The token goes to curl through a file ("token=<file"), never on a command line.
if [ -n "${TOKEN_FILE:-}" ]; then
    tr -d '\r\n' <"$TOKEN_FILE" >"$work/token"
else
    "$cli_bin" token >"$work/token.out" || die "zolvane-cli token failed"
    sed -n 's/.*"token" *: *"\([^"]*\)".*/\1/p' "$work/token.out" | head -n 1 | tr -d '\n' \
        >"$work/token"
fi
[ -s "$work/token" ] || die "no upload token"
head -c 65536 /dev/urandom >"$work/file.bin"

# upload NAME: one form upload; prints "handshake total status" (seconds, seconds, HTTP status).
upload() {
    curl -sS -o "$work/$1.out" --cacert "$ca_file" \
        -w '%{time_appconnect} %{time_total} %{http_code}\n' \
        -F "token=<$work/token" -F "key=bench/flood-$1.bin" -F "file=@$work/file.bin" \
        "$upload_url/"
}

# The flood: FLOOD sockets, each sent the first half of a real ClientHello and then nothing;
# one the sandbox closes is opened again at once. Writes "open" to its status file once FLOOD are
# open, and its counts when it ends.
cat >"$work/flood.py" <<'EOF'
import selectors, signal, socket, ssl, sys

port, count, status_path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
client = ctx.wrap_bio(incoming, outgoing, server_hostname="localhost")
try:
    client.do_handshake()
except ssl.SSLWantReadError:
    pass
hello = outgoing.read()
half = hello[: len(hello) // 2]

sel = selectors.DefaultSelector()
state = {"open": 0, "closed_by_server": 0, "failed": 0, "announced": False}

def open_one():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    sel.register(s, selectors.EVENT_WRITE, "connecting")

def forget(s):
    sel.unregister(s)
    s.close()

def finish(*_):
    with open(status_path, "a") as f:
        f.write("open %d closed_by_server %d failed_connects %d\n"
                % (state["open"], state["closed_by_server"], state["failed"]))
    sys.exit(0)

signal.signal(signal.SIGTERM, finish)
for _ in range(count):
    open_one()
while True:
    for key, _ in sel.select(1.0):
        s = key.fileobj
        if key.data == "connecting":
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                state["failed"] += 1
                forget(s)
                open_one()
                continue
            try:
                s.send(half)
            except OSError:
                forget(s)
                open_one()
                continue
            sel.modify(s, selectors.EVENT_READ, "open")
            state["open"] += 1
            if state["open"] == count and not state["announced"]:
                state["announced"] = True
                with open(status_path, "a") as f:
                    f.write("all open\n")
        else:
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                state["open"] -= 1
                state["closed_by_server"] += 1
                forget(s)
                open_one()
EOF

# BURST connects at once; prints the slowest in milliseconds and how many took over 0.9 s.
cat >"$work/burst.py" <<'EOF'
import selectors, socket, sys, time

port, count = int(sys.argv[1]), int(sys.argv[2])
sel = selectors.DefaultSelector()
started, took, done = {}, [], []
for _ in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    started[s] = time.monotonic()
    sel.register(s, selectors.EVENT_WRITE)
while len(took) < count:
    events = sel.select(30)
    if not events:
        break
    for key, _ in events:
        s = key.fileobj
        took.append(time.monotonic() - started[s])
        sel.unregister(s)
        done.append(s)
for s in done:
    s.close()
print("%d %d" % (max(took) * 1000, sum(1 for t in took if t > 0.9)))
EOF
read -r burst_ms burst_slow < <(python3 "$work/burst.py" "$port" "$BURST")
echo "burst: $BURST connects at once, slowest $burst_ms ms, $burst_slow over 0.9 s" >&2
sleep 1

echo "before the flood:" >&2
before=$(upload before)
echo "  $before" >&2

: >"$work/flood.status"
python3 "$work/flood.py" "$port" "$FLOOD" "$work/flood.status" &
flood_pid=$!
start=$(date +%s%N)
for _ in $(seq 600); do
    grep -qx "all open" "$work/flood.status" && break
    kill -0 "$flood_pid" 2>/dev/null || die "the flood ended"
    sleep 0.1
done
grep -qx "all open" "$work/flood.status" || die "the flood did not get $FLOOD connections open"
echo "flood: $FLOOD connections open after $(( ($(date +%s%N) - start) / 1000000 )) ms" >&2
sleep "$SETTLE"

: >"$work/during"
for round in $(seq "$ROUNDS"); do
    line=$(upload "round$round")
    echo "  round $round: $line" >&2
    echo "$line" >>"$work/during"
done
status_kib() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$sandbox_pid/status"; }
rss_kib=$(status_kib VmRSS)
hwm_kib=$(status_kib VmHWM)
kill -TERM "$flood_pid"
wait "$flood_pid" 2>/dev/null || true
flood_pid=

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf 'flood: %s\n' "$(grep -v 'all open' "$work/flood.status")"
printf 'a burst of %d connects at once: slowest %s ms, %s waited for a SYN retry\n' \
    "$BURST" "$burst_ms" "$burst_slow"
printf 'sandbox under the flood: RSS %s MiB, peak %s MiB\n' "$((rss_kib / 1024))" "$((hwm_kib / 1024))"
printf 'before the flood: handshake %s s, upload %s s, status %s\n' $before
printf 'under %d half-ClientHello connections, %d uploads: handshake median %s s, worst %s s (target < 2); statuses %s\n' \
    "$FLOOD" "$ROUNDS" "$(cut -d' ' -f1 "$work/during" | median)" \
    "$(cut -d' ' -f1 "$work/during" | sort -n | tail -n 1)" \
    "$(cut -d' ' -f3 "$work/during" | sort | uniq -c | awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')"
