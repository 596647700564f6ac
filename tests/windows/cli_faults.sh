#!/usr/bin/env bash
# zolvane-cli.exe under Wine against the Linux zolvane-sandbox, when an exchange does not end:
# - the record server drops five token requests in a row: the first command gives up after its
#   three attempts with status 1, the next one gets the token at its third;
# - a part the storage service keeps refusing ends the upload with status 2 and a resume record
#   holding the parts that were stored;
# - Ctrl-C (SIGINT, which Wine hands to the console control handler) ends an upload with status
#   130 and its line on standard error.
# After each upload that did not end, the same command sends what is missing, stores the file's
# bytes and removes the record.
# Usage: cli_faults.sh ZOLVANE_CLI_EXE ZOLVANE_SANDBOX
set -euo pipefail
cli=$1
sandbox=$2
# shellcheck source-path=SCRIPTDIR source=against_sandbox.sh
. "$(dirname "$(readlink -f "$0")")/against_sandbox.sh"

# Part 3 is refused as often as the client tries it (three times), then taken; every connection
# moves at most 4 MiB/s, so a part takes about a second. The record server closes the first five
# token requests' connections without an answer.
start_sandbox --storage-fault part=3,times=3,status=503,rate=4194304 --record-fault times=5,drop

# The parts a record lists as stored, by number, one a line.
stored_parts() { grep -o '"partNumber":[0-9]*' "$1" | cut -d: -f2 | sort -n | tr '\n' ' '; }
# Runs the same command again: it must send what is missing and leave no record.
expect_resumed() {
  local what=$1 key=$2 file=$3
  run upload "$key" "$(windows_path "$file")"
  if expect_status "$what: the same command again" 0; then
    expect_stored "$what" "$key" "$file"
    [ -z "$(resume_records)" ] || fail "$what: a resume record is left after the upload"
  fi
}

[ -z "$(resume_records)" ] || fail "resume records were there before the test: $(resume_records)"

# --- token requests dropped -------------------------------------------------------------------
run token
if expect_status "three token requests dropped" 1; then
  grep -q 'after 3 attempts' "$work/err.unix" ||
    fail "three token requests dropped: $(cat "$work/err.unix")"
fi
run token
if expect_status "two token requests dropped" 0; then
  grep -q '"token":"' "$work/out.unix" || fail "two token requests dropped: no token in the reply"
fi

# --- a part the service keeps refusing --------------------------------------------------------
# Three parts of 4 MiB and a short one.
head -c $((12 * 1024 * 1024 + 999)) /dev/urandom >"$work/refused.bin"
run upload wine/refused.bin "$(windows_path "$work/refused.bin")"
if expect_status "part refused" 2; then
  grep -q '503' "$work/out.unix" || fail "part refused: the report does not name the 503: $(cat "$work/out.unix")"
  record=$(resume_records)
  if [ "$(wc -l <<<"$record")" -ne 1 ] || [ -z "$record" ]; then
    fail "part refused: expected one resume record, found: $record"
  else
    [ "$(stored_parts "$record")" = "1 2 4 " ] ||
      fail "part refused: the record lists parts $(stored_parts "$record"), expected 1 2 4"
  fi
  "$sandbox" get --data-dir "$work/sandbox" -- wine/refused.bin >/dev/null 2>&1 &&
    fail "part refused: an object was stored"
  expect_resumed "part refused" wine/refused.bin "$work/refused.bin"
fi

# --- Ctrl-C -----------------------------------------------------------------------------------
# One part at a time: the interrupt comes once the first is stored, with three still to go.
head -c $((16 * 1024 * 1024)) /dev/urandom >"$work/interrupted.bin"
export ZOLVANE_UPLOAD_THREADS=1
"$ZOLVANE_WINE" "$cli" upload wine/interrupted.bin "$(windows_path "$work/interrupted.bin")" \
  >"$work/out" 2>"$work/err" &
program=$!
one_part_kept() {
  local record
  record=$(resume_records)
  [ -n "$record" ] && [ -n "$(stored_parts "$record")" ]
}
wait_until 60 one_part_kept || fail "Ctrl-C: no part was recorded as stored within 60 s"
kill -INT "$program"
status=0
wait "$program" || status=$?
tr -d '\r' <"$work/out" >"$work/out.unix"
tr -d '\r' <"$work/err" >"$work/err.unix"
unset ZOLVANE_UPLOAD_THREADS
if expect_status "Ctrl-C" 130; then
  grep -qxF 'interrupted; run the same command again to resume' "$work/err.unix" ||
    fail "Ctrl-C: no line saying how to resume: $(cat "$work/err.unix")"
  [ ! -s "$work/out.unix" ] || fail "Ctrl-C: something on standard output: $(cat "$work/out.unix")"
  [ -n "$(resume_records)" ] || fail "Ctrl-C: the resume record is gone"
  expect_resumed "Ctrl-C" wine/interrupted.bin "$work/interrupted.bin"
fi

finish "zolvane-cli.exe: three attempts at a token; a refused part and Ctrl-C each end with a record, and the same command finishes the upload"
