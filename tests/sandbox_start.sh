# Starting zolvane-sandbox and waiting until it serves, for every script that talks to one (the
# benchmarks in bench/, the window tests in tests/gui, the Windows tests in tests/windows);
# sourced.
#
#   sandbox_start FILES COMMAND [ARG...]
#       runs COMMAND in the background (the sandbox, a program that runs it, such as
#       /usr/bin/time, or a benchmark's peer that says "ready" the same way), its output in
#       FILES.out and FILES.err, and waits up to 60 s for its "ready". Sets sandbox_start_pid to
#       COMMAND's process. Returns 1, with its standard error on this script's, when it ended
#       first or never got ready.
#   sandbox_setting FILES NAME
#       a setting the sandbox printed ("NAME = value"), or nothing
#   sandbox_config FILES
#       the settings file it printed (ZOLVANE_CONFIG=...), which holds them all
#
# The sandbox prints its settings, then "ready", once its keys and certificates are made; a
# first start on a new data folder takes a few seconds for them.

sandbox_start() {
  local files=$1
  shift
  "$@" >"$files.out" 2>"$files.err" &
  sandbox_start_pid=$!
  local deadline=$((SECONDS + 60))
  until grep -qx ready "$files.out" 2>/dev/null; do
    if ! kill -0 "$sandbox_start_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      # One look more: the last line may have come with the end.
      grep -qx ready "$files.out" 2>/dev/null && return 0
      echo "${files##*/} did not get ready:" >&2
      cat "$files.err" >&2
      return 1
    fi
    sleep 0.05
  done
}

sandbox_setting() { sed -n "s/^$2 *= *//p" "$1.out" | head -n 1; }

sandbox_config() { sed -n 's/^ZOLVANE_CONFIG=//p' "$1.out" | head -n 1; }
