# What the scripts that drive the real program share; sourced. They define fail and set
# zolvane_pid before calling these. sandbox_start and its fellows come with it.
# shellcheck source=../sandbox_start.sh
. "$(dirname "${BASH_SOURCE[0]}")/../sandbox_start.sh"

# Waits up to $1 seconds for the command after it to succeed.
wait_until() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Prints the id of the visible window whose name matches $1, waiting for it to appear.
window_named() {
  local id=
  find_window() {
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] || { kill -0 "$zolvane_pid" 2>/dev/null || fail "zolvane ended early"; false; }
  }
  wait_until 60 find_window "$1" || fail "no visible window named $1"
  echo "$id"
}

gone() { [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ]; }
exited() { ! kill -0 "$zolvane_pid" 2>/dev/null; }
