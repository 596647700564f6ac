#!/usr/bin/env bash
# Drives zolvane-preview.exe under Wine with real key presses (xdotool, through X11 and Wine's
# keyboard input, not the test probes): Enter on the main dialog opens the progress window, Esc
# cancels it and the "上传已取消" box appears, Enter closes the box, Esc ends the program with
# status 0. A screenshot of the box is saved for a person to look at. Runs on the display it is
# given, with a window manager (tests/with_display tests/windows/with_window_manager).
#
# Usage: drive_preview.sh <zolvane-preview.exe> <screenshot-folder>
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 <zolvane-preview.exe> <screenshot-folder>" >&2; exit 64; }
exe=$1
shots=$2
here=$(dirname "$(readlink -f "$0")")
mkdir -p "$shots"

fail() {
  echo "drive_preview: $*" >&2
  exit 1
}
# The first window whose title is exactly $1, waiting up to 30 s for it (Wine may be starting).
window_named() {
  local id
  for _ in $(seq 1 120); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.25
  done
  return 1
}
# Presses a key in the window once the window manager has made it the active one.
press_in() {
  local window=$1 key=$2
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  for _ in $(seq 1 40); do
    [ "$(xdotool getactivewindow 2>/dev/null || true)" = "$window" ] && break
    sleep 0.25
  done
  xdotool key --clearmodifiers "$key"
}

"$here/../../cmake/wine-run" "$exe" &
program=$!
trap 'kill "$program" 2>/dev/null || true' EXIT

main=$(window_named ZolvaneDemo) || fail "the main dialog did not appear"
press_in "$main" Return
progress=$(window_named 正在上传) || fail "Enter did not open the progress window"
press_in "$progress" Escape
box=$(window_named Zolvane) || fail "Esc did not end the upload with a message box"
import -window root "$shots/preview-cancelled.png"
press_in "$box" Return
press_in "$main" Escape
for _ in $(seq 1 120); do
  kill -0 "$program" 2>/dev/null || break
  sleep 0.25
done
kill -0 "$program" 2>/dev/null && fail "Esc did not end the program"
status=0
wait "$program" || status=$?
trap - EXIT
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "drive_preview: passed"
