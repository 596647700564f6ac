#!/usr/bin/env bash
# Drives the real zolvane program through a long upload, as a user would, with a window manager
# (openbox) on a virtual display of its own and zolvane-sandbox capping each storage connection's
# speed: the progress window appears and advances; Esc cancels within a second with nothing
# stored and the resume record kept; the next press resumes and succeeds; the dialog's close box
# does nothing during an upload, the progress window's cancels it, and afterwards the dialog's
# ends the program with status 0. Screenshots of the progress window (also after the dialog's
# close request) and of the "上传已取消" box are saved for a person to look at.
#
# Usage: drive_upload_progress.sh <zolvane> <zolvane-sandbox> <screenshot-folder>
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 <zolvane> <zolvane-sandbox> <screenshot-folder>" >&2
  exit 64
fi
zolvane=$(realpath "$1") sandbox=$(realpath "$2") shots=$(realpath -m "$3")

if [ -z "${ZOLVANE_DRIVE_XVFB:-}" ]; then
  export ZOLVANE_DRIVE_XVFB=1
  exec "$(dirname "$0")/../with_display" bash "$0" "$@"
fi

work=$(mktemp -d)
sandbox_pid= zolvane_pid= wm_pid=
cleanup() {
  for pid in $zolvane_pid $sandbox_pid $wm_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in sandbox.out sandbox.err zolvane.out zolvane.err; do
    [ -f "$work/$f" ] && { echo "--- $f" >&2; tail -c 4000 "$work/$f" >&2; }
  done
  exit 1
}

. "$(dirname "$0")/drive_common.sh"
now_ms() { date +%s%3N; }
records() { find "$work/state/zolvane/uploads" -type f 2>/dev/null | wc -l; }
count_lines() { grep -cxF "$1" "$work/zolvane.out" || true; }
cancels() { grep -c 'error code: -20, message: cancelled' "$work/zolvane.out" || true; }
has_record() { [ "$(records)" -gt 0 ]; }

mkdir -p "$shots" "$work/run" "$work/state"
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!

# 1 MiB/s a connection: 4 parts in flight move about 4 MiB/s, so 24 MiB take several seconds.
sandbox_start "$work/sandbox" "$sandbox" --data-dir "$work/sandbox" \
  --storage-fault rate=1048576 || fail "the sandbox did not start"
sandbox_pid=$sandbox_start_pid
config=$(sandbox_config "$work/sandbox")

head -c $((24 << 20)) /dev/urandom >"$work/run/C:\\work\\scap.jpg"

start_zolvane() {
  (cd "$work/run" && env ZOLVANE_CONFIG="$config" XDG_STATE_HOME="$work/state" \
    LC_ALL=zh_CN.UTF-8 "$zolvane") >>"$work/zolvane.out" 2>>"$work/zolvane.err" &
  zolvane_pid=$!
}

# Cancel: the progress window advances, Esc stops the upload within a second.
start_zolvane
dialog=$(window_named '^ZolvaneDemo$')
xdotool windowfocus --sync "$dialog"
xdotool key --clearmodifiers Return
progress=$(window_named '^正在上传$')
wait_until 30 has_record || fail "no part was stored while the progress window showed"
sleep 1
import -window root "$shots/progress.png"
xdotool windowfocus --sync "$progress"
pressed=$(now_ms)
xdotool key --clearmodifiers Escape
wait_until 10 gone '^正在上传$' || fail "Esc did not end the progress window"
ended=$(now_ms)
box=$(window_named '^zolvane$')
echo "cancel: the progress window ended $((ended - pressed)) ms after Esc"
[ $((ended - pressed)) -lt 2500 ] || fail "cancelling took $((ended - pressed)) ms"
sleep 0.5
import -window root "$shots/cancelled-box.png"
grep -q 'error code: -20, message: cancelled' "$work/zolvane.out" ||
  fail "the cancelled upload was not reported on standard output"
if "$sandbox" get --data-dir "$work/sandbox" a/testUpload1.jpg >/dev/null 2>&1; then
  fail "a cancelled upload stored the object"
fi
[ "$(records)" -eq 1 ] || fail "the resume record was not kept"
xdotool windowfocus --sync "$box"
xdotool key --clearmodifiers Return
wait_until 30 gone '^zolvane$' || fail "the box did not close"

# Resume: the next press continues and succeeds; the record goes.
xdotool windowfocus --sync "$dialog"
xdotool key --clearmodifiers Return
box=$(window_named '^zolvane$')
grep -q 'success' "$work/zolvane.out" && fail "the success line came before the box was closed"
xdotool windowfocus --sync "$box"
xdotool key --clearmodifiers Return
wait_until 30 grep -qxF 'Upload File C:\work\scap.jpg To a/testUpload1.jpg: success.' \
  "$work/zolvane.out" || fail "no success line after resuming"
"$sandbox" get --data-dir "$work/sandbox" a/testUpload1.jpg >"$work/stored" || fail "nothing stored"
cmp -s "$work/stored" "$work/run/C:\\work\\scap.jpg" || fail "the stored object differs"
[ "$(records)" -eq 0 ] || fail "the resume record outlived the upload: $(cat "$work"/state/zolvane/uploads/*)"
xdotool windowfocus --sync "$dialog"
xdotool key --clearmodifiers Escape
wait_until 30 exited || fail "zolvane did not end after Escape"
wait "$zolvane_pid" || fail "zolvane failed after the resumed upload"

# Close: the window manager's close request to the dialog does nothing while the progress window
# runs, as for the owner of any modal window; the upload goes on to its end. The progress window's
# own close box cancels, and afterwards the dialog's close box ends the program with status 0.
# The file stays as stored, since the token's scope lets no other content replace the object.
start_zolvane
dialog=$(window_named '^ZolvaneDemo$')
xdotool windowfocus --sync "$dialog"
xdotool key --clearmodifiers Return
window_named '^正在上传$' >/dev/null
wait_until 30 has_record || fail "the second upload did not start"
success='Upload File C:\work\scap.jpg To a/testUpload1.jpg: success.'
successes=$(count_lines "$success")
wmctrl -c ZolvaneDemo
sleep 0.5
import -window root "$shots/progress-after-dialog-close.png"
box=$(window_named '^zolvane$')
[ "$(cancels)" -eq 1 ] || fail "closing the dialog cancelled the upload"
gone '^ZolvaneDemo$' && fail "the dialog went when it was asked to close during the upload"
xdotool windowfocus --sync "$box"
xdotool key --clearmodifiers Return
more_successes() { [ "$(count_lines "$success")" -gt "$successes" ]; }
wait_until 30 more_successes ||
  fail "the upload did not go on to its end after the dialog's close request"
"$sandbox" get --data-dir "$work/sandbox" a/testUpload1.jpg >"$work/stored" || fail "nothing stored"
cmp -s "$work/stored" "$work/run/C:\\work\\scap.jpg" || fail "the stored object differs"

xdotool windowfocus --sync "$dialog"
xdotool key --clearmodifiers Return
window_named '^正在上传$' >/dev/null
wait_until 30 has_record || fail "the third upload did not start"
wmctrl -c 正在上传
wait_until 10 gone '^正在上传$' || fail "the progress window's close box did not end it"
box=$(window_named '^zolvane$')
[ "$(cancels)" -eq 2 ] || fail "the progress window's close box did not cancel the upload"
xdotool windowfocus --sync "$box"
xdotool key --clearmodifiers Return
wait_until 30 gone '^zolvane$' || fail "the box did not close"
wmctrl -c ZolvaneDemo
wait_until 20 exited || fail "the dialog's close box did not end the program"
status=0
wait "$zolvane_pid" || status=$?
zolvane_pid=
[ "$status" -eq 0 ] || fail "zolvane exited with status $status"

echo "zolvane's long upload driven from outside: ok; screenshots in $shots"
