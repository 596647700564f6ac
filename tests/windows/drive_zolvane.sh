#!/usr/bin/env bash
# Drives the real zolvane.exe under Wine, as a user would, against the Linux zolvane-sandbox on
# https://localhost, with real key presses through X11 (xdotool). The sandbox caps each storage
# connection's speed, so an upload of the dialog's default file C:\work\scap.jpg takes seconds:
# - Enter on the dialog starts it and the progress window appears; Esc there cancels it: the box
#   comes, Enter closes it, the cancel report reaches standard output and nothing is stored;
# - Enter again resumes it to the success box; Enter closes it, the success line reaches standard
#   output, and the object stored is the file's bytes;
# - Esc ends the program with status 0.
# Screenshots of the dialog, the progress window and both boxes are saved for a person to look at
# (docs/screenshots/windows-*.png are chosen from them).
# Runs on the display it is given, with a window manager (tests/with_display
# tests/windows/with_window_manager).
#
# Usage: drive_zolvane.sh <zolvane.exe> <zolvane-sandbox> <screenshot-folder>
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 <zolvane.exe> <zolvane-sandbox> <screenshot-folder>" >&2; exit 64; }
exe=$(realpath "$1") sandbox=$(realpath "$2") shots=$(realpath -m "$3")
# shellcheck source-path=SCRIPTDIR source=against_sandbox.sh
. "$(dirname "$(readlink -f "$0")")/against_sandbox.sh"

# The dialog's default local file, on Wine's drive C:. Only this test writes there; a run killed
# halfway leaves a file the next run overwrites.
local_file=$WINEPREFIX/drive_c/work/scap.jpg
zolvane_pid=
trap '[ -z "$zolvane_pid" ] || kill "$zolvane_pid" 2>/dev/null; rm -f "$local_file"; cleanup' EXIT
# Here a failed check ends the run: what follows would only wait for windows that never come.
fail() {
  echo "FAIL: $*" >&2
  for f in sandbox.err zolvane.out zolvane.err; do
    [ -s "$work/$f" ] && { echo "--- $f" >&2; tail -c 4000 "$work/$f" >&2; }
  done
  exit 1
}
# Presses a key in the window once the window manager has made it the active one.
press_in() {
  local window=$1 key=$2
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  wait_until 10 test "$(xdotool getactivewindow 2>/dev/null || true)" = "$window" || true
  xdotool key --clearmodifiers "$key"
}

mkdir -p "$shots"
# 1 MiB/s a connection: 24 MiB in 4 MiB parts, four in flight, take about six seconds.
start_sandbox --storage-fault rate=1048576

mkdir -p "$(dirname "$local_file")"
head -c $((24 * 1024 * 1024)) /dev/urandom >"$local_file"

"$ZOLVANE_WINE" "$exe" >"$work/zolvane.out" 2>"$work/zolvane.err" &
zolvane_pid=$!

dialog=$(window_named "^ZolvaneDemo$")
xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
sleep 1  # let Wine paint before the picture is taken
import -window root "$shots/windows-dialog.png"

press_in "$dialog" Return
window_named "^正在上传$" >/dev/null
# The picture once the bar has moved: the first parts take about four seconds.
sleep 4.5
import -window root "$shots/windows-progress.png"
press_in "$(window_named "^正在上传$")" Escape
box=$(window_named "^zolvane$")
gone "^正在上传$" || fail "the progress window stayed under the cancel box"
sleep 0.5
import -window root "$shots/windows-cancelled-box.png"
press_in "$box" Return
wait_until 30 gone "^zolvane$" || fail "Enter did not close the cancel box"
cancel_report() { tr -d '\r' <"$work/zolvane.out" | grep -q 'error code: -20, message: cancelled'; }
wait_until 30 cancel_report || fail "no cancel report on standard output"
"$sandbox" get --data-dir "$work/sandbox" -- a/testUpload1.jpg >/dev/null 2>&1 &&
  fail "a cancelled upload stored the object"

# The same press again sends what is missing.
cp "$work/zolvane.out" "$work/zolvane.out.before"
press_in "$dialog" Return
box=$(window_named "^zolvane$")
gone "^正在上传$" || fail "the progress window stayed under the success box"
sleep 0.5
import -window root "$shots/windows-success-box.png"
cmp -s "$work/zolvane.out" "$work/zolvane.out.before" ||
  fail "the success line came before the box was closed"
press_in "$box" Return
wait_until 30 gone "^zolvane$" || fail "Enter did not close the success box"

expected='Upload File C:\work\scap.jpg To a/testUpload1.jpg: success.'
success_line() { tr -d '\r' <"$work/zolvane.out" | grep -qxF "$expected"; }
wait_until 30 success_line || fail "no success line on standard output"
"$sandbox" get --data-dir "$work/sandbox" -- a/testUpload1.jpg >"$work/stored" ||
  fail "nothing stored under a/testUpload1.jpg"
cmp -s "$work/stored" "$local_file" || fail "the stored object differs from the file"

gone "^ZolvaneDemo$" && fail "the dialog closed after the upload"
press_in "$dialog" Escape
wait_until 30 exited || fail "Esc did not end the program"
status=0
wait "$zolvane_pid" || status=$?
zolvane_pid=
[ "$status" -eq 0 ] || fail "zolvane.exe ended with status $status"
echo "drive_zolvane (Windows): passed"
