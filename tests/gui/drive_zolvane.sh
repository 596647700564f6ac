#!/usr/bin/env bash
# Drives the real zolvane program from outside, as a user would, against zolvane-sandbox on a
# virtual display of its own: finds the visible window "ZolvaneDemo", presses Enter, confirms the
# success box, opens the About box through the system menu and closes it, presses Escape, and
# expects exit status 0, the success line on standard output and the file in storage.
# Screenshots of the dialog, the success box, the system menu and the About box are saved for a
# person to look at.
#
# Usage: drive_zolvane.sh <zolvane> <zolvane-sandbox> <screenshot-folder>
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 <zolvane> <zolvane-sandbox> <screenshot-folder>" >&2
  exit 64
fi
zolvane=$(realpath "$1") sandbox=$(realpath "$2") shots=$(realpath -m "$3")

# Always a display of our own, so that nothing appears on a developer's desktop.
if [ -z "${ZOLVANE_DRIVE_XVFB:-}" ]; then
  export ZOLVANE_DRIVE_XVFB=1
  exec "$(dirname "$0")/../with_display" bash "$0" "$@"
fi

work=$(mktemp -d)
sandbox_pid=
zolvane_pid=
cleanup() {
  for pid in $zolvane_pid $sandbox_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in sandbox.out sandbox.err zolvane.out zolvane.err; do
    [ -f "$work/$f" ] && { echo "--- $f" >&2; cat "$work/$f" >&2; }
  done
  exit 1
}

. "$(dirname "$0")/drive_common.sh"

mkdir -p "$shots" "$work/run"

sandbox_start "$work/sandbox" "$sandbox" --data-dir "$work/sandbox" ||
  fail "the sandbox did not start"
sandbox_pid=$sandbox_start_pid
config=$(sandbox_config "$work/sandbox")
[ -n "$config" ] || fail "the sandbox printed no ZOLVANE_CONFIG"

# The dialog's default local file, C:\work\scap.jpg, is a plain file name in the working folder.
content="zolvane driven from outside, run $$"
printf '%s' "$content" >"$work/run/C:\\work\\scap.jpg"

(cd "$work/run" && env ZOLVANE_CONFIG="$config" LC_ALL=zh_CN.UTF-8 "$zolvane") \
  >"$work/zolvane.out" 2>"$work/zolvane.err" &
zolvane_pid=$!

dialog=$(window_named '^ZolvaneDemo$')
xdotool windowfocus --sync "$dialog"
sleep 0.5  # let GTK paint before the picture is taken
import -window root "$shots/dialog.png"

xdotool key --clearmodifiers Return
box=$(window_named '^zolvane$')
sleep 0.5
import -window root "$shots/success-box.png"
[ ! -s "$work/zolvane.out" ] || fail "the success line came before the box was closed"

xdotool windowfocus --sync "$box"
xdotool key --clearmodifiers Return
wait_until 30 gone '^zolvane$' || fail "the box did not close"
expected='Upload File C:\work\scap.jpg To a/testUpload1.jpg: success.'
wait_until 30 grep -qxF "$expected" "$work/zolvane.out" || fail "no success line on standard output"

# The dialog stays open after the upload.
gone '^ZolvaneDemo$' && fail "the dialog closed after the upload"

# A right click on the dialog's background opens the system menu; its last item, the About item,
# opens the About box, which Esc closes.
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }
before=$(visible_windows)
more_windows() { [ "$(visible_windows)" -gt "$before" ]; }
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove $((X + 10)) $((Y + HEIGHT - 10)) click 3
wait_until 30 more_windows || fail "no system menu after a right click"
sleep 0.3
import -window root "$shots/system-menu.png"
xdotool key Up Return
about=$(window_named '^关于 Zolvane$')
sleep 0.5
import -window root "$shots/about-box.png"
xdotool windowfocus --sync "$about"
xdotool key --clearmodifiers Escape
wait_until 30 gone '^关于 Zolvane$' || fail "Esc did not close the About box"

# Esc ends the program.
xdotool windowfocus --sync "$dialog"
xdotool key --clearmodifiers Escape
wait_until 60 exited || fail "zolvane did not end after Escape"
status=0
wait "$zolvane_pid" || status=$?
zolvane_pid=
[ "$status" -eq 0 ] || fail "zolvane exited with status $status"

stored=$("$sandbox" get --data-dir "$work/sandbox" a/testUpload1.jpg) || fail "nothing stored"
[ "$stored" = "$content" ] || fail "the stored object differs from the file"

echo "zolvane driven from outside: ok; screenshots in $shots"
