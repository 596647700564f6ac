#!/usr/bin/env bash
# Many files in one command (`zolvane-cli upload --prefix`), on a local zolvane-sandbox:
#   1. FILES files of FILE_KIB KiB (default 400 of 256) against a distant service (sandbox fault
#      latency=LATENCY_MS, default 100: every storage answer waits that long): files per second
#      sent one command each (the single-file form, a token each), with --jobs 1, and with
#      --jobs JOBS (default 4); target: --jobs 4 at least 3.5x one command each;
#   2. the same files with no delay, --jobs JOBS: files and MiB per second, against one file of
#      the same total size sent by the single-file form; target: at least 0.7x its MiB/s;
#   3. EMPTY empty files (default 100000) in dated folders: the client's peak RSS (target: at
#      most 64 MiB) and the time from the start to the first file stored (its report line).
# Figures are printed, never judged: a loaded machine moves them. The sandbox keeps its objects
# on /dev/shm when it can (SANDBOX_ON_DISK=1: in the work folder, on disk).
#
# Measure a build without sanitizers:
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZOLVANE_TESTS=OFF
#   cmake --build build-release --target zolvane-sandbox zolvane-cli
#   BUILD=build-release bench/many.sh
set -euo pipefail

BUILD=${BUILD:-./build}
FILES=${FILES:-400}
FILE_KIB=${FILE_KIB:-256}
LATENCY_MS=${LATENCY_MS:-100}
JOBS=${JOBS:-4}
EMPTY=${EMPTY:-100000}
sandbox_bin=$BUILD/sandbox/zolvane-sandbox
cli_bin=$BUILD/tools/zolvane-cli

die() {
    echo "many.sh: $*" >&2
    exit 1
}

[ -x "$sandbox_bin" ] || die "no $sandbox_bin (set BUILD to the build directory)"
[ -x "$cli_bin" ] || die "no $cli_bin (set BUILD to the build directory)"
[ -x /usr/bin/time ] || die "needs /usr/bin/time (Debian package: time)"

work=$(mktemp -d "${TMPDIR:-/tmp}/zolvane-bench.XXXXXX")
data_root=$work
sandbox_pid=
stop_sandbox() {
    if [ -n "$sandbox_pid" ]; then
        kill -TERM "$sandbox_pid" 2>/dev/null || true
        wait "$sandbox_pid" 2>/dev/null || true
    fi
    sandbox_pid=
}
cleanup() {
    stop_sandbox
    rm -rf "$work"
    if [ "$data_root" != "$work" ]; then rm -rf "$data_root"; fi
}
trap cleanup EXIT
umask 077

# shellcheck source-path=SCRIPTDIR source=../tests/sandbox_start.sh
. "$(dirname "$0")/../tests/sandbox_start.sh"

# The sandbox stands in for a service on other machines; its objects go to memory where there is
# a tmpfs, so that figure 2 measures the client and not this machine's disk creating files.
if [ -z "${SANDBOX_ON_DISK:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    data_root=$(mktemp -d /dev/shm/zolvane-bench.XXXXXX)
fi
start_sandbox() {  # [FAULT]
    local args=(--data-dir "$data_root/sandbox-$RANDOM")
    if [ -n "${1:-}" ]; then args+=(--storage-fault "$1"); fi
    sandbox_start "$work/sandbox" "$sandbox_bin" "${args[@]}" || die "the sandbox did not start"
    sandbox_pid=$sandbox_start_pid
    ZOLVANE_CONFIG=$(sandbox_config "$work/sandbox")
    export ZOLVANE_CONFIG
    [ -n "$ZOLVANE_CONFIG" ] || die "the sandbox did not print ZOLVANE_CONFIG"
}

# A ledger and resume records of each run's own, so that no run skips what another stored.
fresh_state() { export XDG_STATE_HOME=$work/state-$RANDOM$RANDOM; }

now_ns() { date +%s%N; }
rate() { awk -v n="$1" -v ns="$2" 'BEGIN { printf "%.1f", n / (ns / 1e9) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
peak_mib() { awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1"; }

# batch NAME ARGS...: one `upload --prefix NAME/` command; prints its wall time in nanoseconds.
batch() {
    local name=$1 start end
    shift
    fresh_state
    start=$(now_ns)
    "$cli_bin" upload "$@" --prefix "$name/" "$work/files" >"$work/$name.out" 2>"$work/$name.err" ||
        die "$name failed: $(tail -n 3 "$work/$name.err")"
    end=$(now_ns)
    [ "$(grep -c ': success\.$' "$work/$name.out")" -eq "$FILES" ] ||
        die "$name stored $(grep -c ': success\.$' "$work/$name.out") of $FILES files"
    echo $((end - start))
}

echo "making $FILES files of $FILE_KIB KiB..." >&2
mkdir -p "$work/files"
for ((i = 0; i < FILES; i++)); do
    head -c $((FILE_KIB * 1024)) /dev/urandom >"$work/files/f$i.jpg"
done
total_mib=$(awk -v n="$FILES" -v k="$FILE_KIB" 'BEGIN { printf "%.1f", n * k / 1024 }')

# 1. A distant service.
start_sandbox "latency=$LATENCY_MS"
echo "1. $FILES x $FILE_KIB KiB, every answer ${LATENCY_MS} ms away..." >&2
fresh_state
start=$(now_ns)
for ((i = 0; i < FILES; i++)); do
    "$cli_bin" upload "single/f$i.jpg" "$work/files/f$i.jpg" >/dev/null 2>"$work/single.err" ||
        die "one command per file failed: $(tail -n 3 "$work/single.err")"
done
single_ns=$(($(now_ns) - start))
jobs1_ns=$(batch jobs1 --jobs 1)
jobsn_ns=$(batch "jobs$JOBS" --jobs "$JOBS")
stop_sandbox
single_rate=$(rate "$FILES" "$single_ns")
jobs1_rate=$(rate "$FILES" "$jobs1_ns")
jobsn_rate=$(rate "$FILES" "$jobsn_ns")

# 2. No delay, against one file of the same size.
start_sandbox
echo "2. the same files with no delay, and one file of $total_mib MiB..." >&2
near_ns=$(batch near --jobs "$JOBS")
cat "$work"/files/f*.jpg >"$work/whole.bin"
fresh_state
start=$(now_ns)
"$cli_bin" upload whole.bin "$work/whole.bin" >/dev/null 2>"$work/whole.err" ||
    die "the one file failed: $(tail -n 3 "$work/whole.err")"
whole_ns=$(($(now_ns) - start))
rm -f "$work/whole.bin"
near_files=$(rate "$FILES" "$near_ns")
near_mib=$(rate "$total_mib" "$near_ns")
whole_mib=$(rate "$total_mib" "$whole_ns")

# 3. Many empty files: memory, and how soon the first is stored.
echo "3. making $EMPTY empty files..." >&2
rm -rf "$work/files"
for ((d = 0; d * 1000 < EMPTY; d++)); do
    mkdir -p "$work/empty/2026-12-$((d % 28 + 1))/$d"
    (cd "$work/empty/2026-12-$((d % 28 + 1))/$d" &&
        seq -f 'f%g.jpg' "$((d * 1000))" "$((d * 1000 + 999 < EMPTY - 1 ? d * 1000 + 999 : EMPTY - 1))" |
        xargs touch)
done
echo "3. $EMPTY empty files, --jobs $JOBS..." >&2
fresh_state
start=$(now_ns)
first_ns=
summary=
while IFS= read -r line; do
    if [ -z "$first_ns" ] && [[ $line == *": success." ]]; then
        first_ns=$(($(now_ns) - start))
    fi
    if [[ $line == stored* ]]; then summary=$line; fi
done < <(/usr/bin/time -v -o "$work/empty.time" "$cli_bin" upload --jobs "$JOBS" --prefix empty/ \
    "$work/empty" 2>"$work/empty.err")
empty_ns=$(($(now_ns) - start))
stop_sandbox
[[ $summary == "stored $EMPTY files"* ]] || die "the empty files were not all stored: $summary $(tail -n 3 "$work/empty.err")"

echo
echo "1. $FILES files of $FILE_KIB KiB, answers ${LATENCY_MS} ms away (files/s):"
echo "   one command each:  $single_rate"
echo "   --jobs 1:          $jobs1_rate ($(ratio "$jobs1_rate" "$single_rate")x one command each)"
echo "   --jobs $JOBS:          $jobsn_rate ($(ratio "$jobsn_rate" "$single_rate")x one command each, target >= 3.5; $(ratio "$jobsn_rate" "$jobs1_rate")x --jobs 1)"
echo "2. no delay, --jobs $JOBS: $near_files files/s, $near_mib MiB/s; one file of $total_mib MiB: $whole_mib MiB/s ($(ratio "$near_mib" "$whole_mib")x, target >= 0.7)"
echo "3. $EMPTY empty files: peak RSS $(peak_mib "$work/empty.time") MiB (target <= 64), first stored after $(awk -v ns="${first_ns:-0}" 'BEGIN { printf "%.3f", ns / 1e9 }') s, all in $(awk -v ns="$empty_ns" 'BEGIN { printf "%.1f", ns / 1e9 }') s"
