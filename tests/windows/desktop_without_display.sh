#!/usr/bin/env bash
# zolvane.exe and Wine's desktop, in a prefix of the test's own (about 20 s to make, removed at
# the end). Wine's desktop process takes its display driver from the DISPLAY of the program that
# starts it, and a desktop started without one lets no program create a window until it ends:
# - scripts/wine-env, called from a shell without DISPLAY, makes the prefix and starts Wine's
#   services without leaving such a desktop: zolvane.exe, started at once on the test's display,
#   shows its dialog, and Esc ends it with status 0;
# - while the first program of the prefix's session, started without DISPLAY, holds the desktop
#   it started (as wineboot without a display leaves it), zolvane.exe cannot create its dialog:
#   it ends with a status other than 0, the reason in its trace.
# Runs on the display it is given, with a window manager (tests/with_display
# tests/windows/with_window_manager).
#
# Usage: desktop_without_display.sh <zolvane.exe>
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <zolvane.exe>" >&2; exit 64; }
exe=$(realpath "$1")
here=$(dirname "$(readlink -f "$0")")
: "${DISPLAY:?desktop_without_display.sh needs a display (tests/with_display)}"
test_display=$DISPLAY

work=$(mktemp -d "${TMPDIR:-/tmp}/zolvane-desktop-XXXXXX")
zolvane_pid= keeper=
cleanup() {
  exec 7>&-
  [ -z "$zolvane_pid" ] || kill "$zolvane_pid" 2>/dev/null || true
  [ -z "$keeper" ] || kill "$keeper" 2>/dev/null || true
  if [ -d "$work/prefix" ]; then
    WINEPREFIX=$work/prefix /usr/lib/wine/wineserver64 -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.err; do
    [ -s "$f" ] && { echo "--- ${f##*/}" >&2; tail -c 2000 "$f" >&2; }
  done
  exit 1
}

export ZOLVANE_WINEPREFIX=$work/prefix ZOLVANE_WINE_LINGER=120
unset DISPLAY
# shellcheck source-path=SCRIPTDIR/../.. source=scripts/wine-env
. "$here/../../scripts/wine-env" || fail "wine-env could not make the prefix"
export DISPLAY=$test_display
# shellcheck source=../gui/drive_common.sh
. "$here/../gui/drive_common.sh"

"$ZOLVANE_WINE" "$exe" >"$work/first.out" 2>"$work/first.err" &
zolvane_pid=$!
dialog=$(window_named "^ZolvaneDemo$")
xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Escape
wait_until 30 exited || fail "Esc did not end zolvane.exe"
status=0
wait "$zolvane_pid" || status=$?
zolvane_pid=
[ "$status" -eq 0 ] || fail "zolvane.exe on a prefix wine-env made ended with status $status"

# The first program after the server's start brings Wine's services and desktop up in its own
# environment, as wineboot does; started without DISPLAY, and kept waiting for input, it holds a
# desktop without a display driver.
/usr/lib/wine/wineserver64 -k 2>/dev/null || true
/usr/lib/wine/wineserver64 -w
mkfifo "$work/hold"
env -u DISPLAY "$ZOLVANE_WINE" cmd /c "set /p x=" <"$work/hold" >/dev/null 2>"$work/keeper.err" &
keeper=$!
exec 7>"$work/hold"
wait_until 60 zolvane_wine_desktop_running || fail "no desktop came for the program without DISPLAY"

status=0
timeout 120 "$ZOLVANE_WINE" "$exe" >"$work/second.out" 2>"$work/second.err" || status=$?
[ "$status" -ne 124 ] || fail "zolvane.exe did not end on a desktop without a display driver"
[ "$status" -ne 0 ] || fail "zolvane.exe ended with status 0 though its dialog could not be created"
tr -d '\r' <"$work/second.err" | grep -q "the dialog 102 cannot be created" ||
  fail "the trace does not say why the dialog is missing"
echo "zolvane.exe: its dialog opens on a prefix wine-env made;" \
  "without a display driver it ends with status $status"
