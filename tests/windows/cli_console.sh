#!/usr/bin/env bash
# zolvane-cli.exe in a real console under Wine (code page 936), against the Linux sandbox: what
# the console shows is read back through the console itself (console_screen.exe, a test program
# that runs the command in a console of its own and reads its screen buffer), so the text checked
# is the text a user reads, not the bytes the program wrote:
# - a token request nobody answers: "服务器无返回值";
# - an upload of a file in a folder that does not exist: the system's own Chinese error text;
# - an upload in parts: its success line, and no "[K" left by the progress line;
# - many files in one command: a Chinese name's report line, a name the code page cannot hold,
#   the summary;
# - --help: the Windows folders.
# A console needs a display under Wine (without one its handles are unusable), so this runs under
# tests/with_display.
# Usage: cli_console.sh ZOLVANE_CLI_EXE CONSOLE_SCREEN_EXE ZOLVANE_SANDBOX [SCREENSHOT]
set -euo pipefail
cli=$1
console_screen=$2
sandbox=$3
screenshot=${4:-}
# shellcheck source-path=SCRIPTDIR source=against_sandbox.sh
. "$(dirname "$(readlink -f "$0")")/against_sandbox.sh"

start_sandbox

# Runs zolvane-cli.exe in a console; status, and the screen in $work/screen.
on_console() {
  set +e
  "$ZOLVANE_WINE" "$console_screen" "$(windows_path "$work/screen")" "$cli" "$@" \
    >"$work/out" 2>"$work/err"
  status=$?
  set -e
  touch "$work/screen"
}
expect_screen() {
  local what=$1 text=$2
  grep -qF -- "$text" "$work/screen" ||
    fail "$what: the console does not show \"$text\":$(sed 's/^/\n  | /' "$work/screen")"
}

# --- no answer to the token request ------------------------------------------------------------
# A port the sandbox's record server is not on: nothing answers.
(
  ZOLVANE_RECORD_HOST=localhost:9
  on_console token
  expect_status "no answer" 1 || true
  expect_screen "no answer" "服务器无返回值"
  echo "$failures" >"$work/failures"
)
failures=$(cat "$work/failures")

# --- a file in a folder that does not exist ----------------------------------------------------
on_console upload --form wine/missing.bin "$(windows_path "$work/没有的文件夹/x.bin")"
if expect_status "missing folder" 2; then
  expect_screen "missing folder" "没有的文件夹"
  expect_screen "missing folder" "找不到路径"
fi

# --- an upload in parts, with its progress line -----------------------------------------------
head -c $((9 * 1024 * 1024)) /dev/urandom >"$work/parts.bin"
on_console upload --resumable --limit-rate 4M wine/console.bin "$(windows_path "$work/parts.bin")"
if expect_status "upload in parts" 0; then
  expect_screen "upload in parts" ": success."
  expect_stored "upload in parts" wine/console.bin "$work/parts.bin"
fi
if grep -q '\[K' "$work/screen"; then
  fail "upload in parts: the progress line left [K on the console:$(sed 's/^/\n  | /' "$work/screen")"
fi

# --- many files in one command ----------------------------------------------------------------
# The report line of a file named in Chinese, the failure of a name the code page cannot hold and
# the summary read as a user reads them, the progress line leaving nothing behind.
mkdir -p "$work/console-many/入口" "$work/console-many/出口"
head -c 3000 /dev/urandom >"$work/console-many/入口/车牌.jpg"
head -c 100 /dev/urandom >"$work/console-many/出口/ઘ.jpg"
on_console upload --prefix wine/console-many/ "$(windows_path "$work/console-many")"
if expect_status "many files" 2; then
  expect_screen "many files" "入口\车牌.jpg To wine/console-many/入口/车牌.jpg: success."
  expect_screen "many files" 'the name "\u0a98.jpg" cannot be held in the ANSI code page 936'
  expect_screen "many files" "stored 1 file (0.0 MiB), skipped 0, failed 1"
  expect_stored "many files" "wine/console-many/入口/车牌.jpg" "$work/console-many/入口/车牌.jpg"
fi
if grep -q '\[K' "$work/screen"; then
  fail "many files: the progress line left [K on the console:$(sed 's/^/\n  | /' "$work/screen")"
fi

# --- the help names the Windows folders --------------------------------------------------------
on_console --help
expect_status "--help" 0 || true
expect_screen "--help" '%APPDATA%\zolvane\zolvane.conf'
expect_screen "--help" '%LOCALAPPDATA%\zolvane\uploads'

# --- a console window as a user sees it --------------------------------------------------------
# wineconsole opens a console window of its own; the token request fails with the reason and the
# dialog's text, in Chinese, and the window stays until it is shot.
if [ -n "$screenshot" ]; then
  mkdir -p "$(dirname "$screenshot")"
  # A console shows Chinese in a font that has it, as a Chinese Windows' console does (新宋体);
  # Wine's default console font has none. The font is the console's of cmd.exe alone.
  "$ZOLVANE_WINE" reg add 'HKCU\Console\C:_windows_system32_cmd.exe' /v FaceName /t REG_SZ \
    /d "WenQuanYi Micro Hei Mono" /f >/dev/null 2>&1 || true
  ZOLVANE_RECORD_HOST=localhost:9 "$ZOLVANE_WINE" wineconsole cmd /k "$(windows_path "$cli") token" \
    >/dev/null 2>&1 &
  shown=$!
  sleep 12
  import -window root "$screenshot" || fail "screenshot: import failed"
  kill "$shown" 2>/dev/null || true
  wait "$shown" 2>/dev/null || true
fi

finish "zolvane-cli.exe in a console: Chinese text legible, no escape codes shown"
