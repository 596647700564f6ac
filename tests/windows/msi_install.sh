#!/usr/bin/env bash
# The installer under Wine as an IT department deploys it, in a new prefix of the test's own
# (removed at the end), against the Linux zolvane-sandbox on https://localhost:
# - msiexec /i ... /qn with the nine settings as properties installs the programs, the README and
#   the sample settings to C:\Program Files\Zolvane, writes the settings under
#   HKLM\SOFTWARE\Zolvane, and logs (/l*v) the settings' names but never the parameter key;
# - the Start-menu shortcut leads to the installed zolvane.exe, which shows its dialog (a
#   screenshot is saved), and the installed-programs entry has the name, version, publisher and
#   icon;
# - with no user settings, the installed zolvane-cli.exe gets a token and uploads (in parts, as
#   the installed threshold asks); a user file's record_host overrides the key's;
# - a build of higher version installed without properties but one replaces the installed one in
#   place and keeps the other settings; one of the same first three fields does too; the older
#   build is then refused;
# - a key the users may set values in is skipped with one warning, and the missing setting's
#   message names the key;
# - msiexec /x removes the programs, the shortcut, the entry and the key, and leaves the user's
#   %APPDATA%\zolvane and %LOCALAPPDATA%\zolvane as they were.
# Runs on the display it is given, with a window manager (tests/with_display
# tests/windows/with_window_manager).
#
# Usage: msi_install.sh MSI VERSION STAGE ICON SETUP_DLL OPEN_SETTINGS_KEY_EXE ZOLVANE_SANDBOX
#                       SCREENSHOT_FOLDER
#   STAGE, ICON and SETUP_DLL are what the MSI was built from, for builds of other versions
#   (packaging/windows/build_msi).
set -euo pipefail
[ $# -eq 8 ] || {
  echo "usage: $0 MSI VERSION STAGE ICON SETUP_DLL OPEN_SETTINGS_KEY_EXE ZOLVANE_SANDBOX" \
    "SCREENSHOT_FOLDER" >&2
  exit 64
}
msi=$(realpath "$1") built_version=$2 stage=$(realpath "$3") icon=$(realpath "$4")
setup_dll=$(realpath "$5") open_key=$(realpath "$6") sandbox=$(realpath "$7")
shots=$(realpath -m "$8")
here=$(dirname "$(readlink -f "$0")")
: "${DISPLAY:?msi_install.sh needs a display (tests/with_display)}"
test_display=$DISPLAY

# A new prefix, made without a display of the test's (scripts/wine-env boots it on its own), so
# that the programs started later find a desktop that can draw on the test's display.
prefix_root=$(mktemp -d "${TMPDIR:-/tmp}/zolvane-msi-XXXXXX")
export ZOLVANE_WINEPREFIX=$prefix_root/prefix ZOLVANE_WINE_LINGER=300
unset DISPLAY
# shellcheck source-path=SCRIPTDIR source=against_sandbox.sh
. "$here/against_sandbox.sh"
export DISPLAY=$test_display
zolvane_pid=
finish_up() {
  [ -z "$zolvane_pid" ] || kill "$zolvane_pid" 2>/dev/null || true
  WINEPREFIX=$ZOLVANE_WINEPREFIX /usr/lib/wine/wineserver64 -k 2>/dev/null || true
  cleanup
  rm -rf "$prefix_root"
}
trap finish_up EXIT
# A failure that leaves nothing worth checking after it.
die() {
  fail "$@"
  for f in sandbox.err err.unix; do
    [ -s "$work/$f" ] && { echo "--- $f" >&2; tail -c 3000 "$work/$f" >&2; }
  done
  exit 1
}

# The settings the sandbox gives, as an administrator would hand them to msiexec; the programs
# then have no variable and no user file to find them in.
start_sandbox
record_host=$ZOLVANE_RECORD_HOST upload_url=$ZOLVANE_UPLOAD_URL ca_file=$ZOLVANE_CA_FILE
client_id=$(sed -n 's/^client_id = //p' "$work/设置/client.conf")
param_key=$(sed -n 's/^param_key = //p' "$work/设置/client.conf")
if [ -z "$client_id" ] || [ -z "$param_key" ]; then
  die "the sandbox gave no client id or key"
fi
unset ZOLVANE_CONFIG ZOLVANE_RECORD_HOST ZOLVANE_UPLOAD_URL ZOLVANE_CA_FILE
properties=("RECORD_HOST=$record_host" "CLIENT_ID=$client_id" "PARAM_KEY=$param_key"
  "UPLOAD_URL=$upload_url" "CA_FILE=$ca_file" UPLOAD_THREADS=2 RESUMABLE_THRESHOLD=4194304
  UPLOAD_RATE_LIMIT=64M UPLOAD_JOBS=3)

program_files="$WINEPREFIX/drive_c/Program Files/Zolvane"
cli='C:\Program Files\Zolvane\zolvane-cli.exe'
machine_key='HKLM\SOFTWARE\Zolvane'
# Wine's msiexec, status and all; Unix keeps the low byte of Windows' 1603 (67).
msiexec() {
  local status=0
  "$ZOLVANE_WINE" msiexec "$@" >"$work/msiexec.out" 2>&1 || status=$?
  return "$status"
}
# What reg query shows; nothing when the key is missing (Wine's reg says so on standard output).
reg_query() {
  local shown
  shown=$("$ZOLVANE_WINE" reg query "$@" 2>/dev/null) || return 0
  tr -d '\r' <<<"$shown"
}
# The machine key's values as "name=value" lines, sorted.
machine_settings() {
  reg_query "$machine_key" /reg:64 | sed -n 's/^    \([a-z_]*\)    REG_SZ    \(.*\)$/\1=\2/p' | sort
}
# The entries of the installed-programs list whose DisplayName is Zolvane, one "key version
# publisher" line each.
installed_entries() {
  reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s | awk '
    /^HKEY/ { key = $0; name = version = publisher = "" }
    $1 == "DisplayName" { name = $3 }
    $1 == "DisplayVersion" { version = $3 }
    $1 == "Publisher" { publisher = $3 }
    $1 == "WindowsInstaller" && name == "Zolvane" { print key, version, publisher }'
}
unix_folder() {
  local folder
  folder=$("$ZOLVANE_WINE" cmd /c "echo $1" 2>/dev/null | tr -d '\r')
  "$ZOLVANE_WINE" winepath -u "$folder" 2>/dev/null | tr -d '\r'
}
# What a folder holds, name and bytes, for telling whether it was touched.
snapshot() { (cd "$1" 2>/dev/null && find . -type f -exec sha256sum {} + | sort) || true; }

# --- install ----------------------------------------------------------------------------------
msiexec /i "$(windows_path "$msi")" /qn /l*v "$(windows_path "$work/install.log")" \
  "${properties[@]}" || die "msiexec /i ended with status $?: $(cat "$work/msiexec.out")"
for file in zolvane.exe zolvane-cli.exe README.txt zolvane.conf; do
  cmp -s "$stage/$file" "$program_files/$file" || fail "C:\\Program Files\\Zolvane\\$file is not the build's"
done
expected=$(printf '%s\n' "ca_file=$ca_file" "client_id=$client_id" "param_key=$param_key" \
  "record_host=$record_host" resumable_threshold=4194304 upload_jobs=3 upload_rate_limit=64M \
  upload_threads=2 "upload_url=$upload_url" | sort)
# Compared, never shown: one of them is the parameter key.
[ "$(machine_settings)" = "$expected" ] ||
  fail "$machine_key holds other values: $(machine_settings | cut -d= -f1 | tr '\n' ' ')"
grep -aq 'Zolvane: wrote record_host, client_id, param_key, upload_url, ca_file, upload_threads, resumable_threshold, upload_rate_limit, upload_jobs under HKLM\\SOFTWARE\\Zolvane' \
  "$work/install.log" || fail "the install log does not say which settings were written"
! grep -aqF "$param_key" "$work/install.log" || fail "the install log holds the parameter key"

# The shortcut, the entry and its icon.
mapfile -t shortcuts < <(find "$WINEPREFIX/drive_c" -name Zolvane.lnk)
[ "${#shortcuts[@]}" -eq 1 ] || die "Start-menu shortcuts named Zolvane: ${#shortcuts[@]}"
shortcut=${shortcuts[0]}
# The shortcut's target, as the shell link holds it.
target=$(grep -aoiF 'C:\Program Files\Zolvane\zolvane.exe' "$shortcut" | head -n 1) || true
[ -n "$target" ] || fail "the shortcut does not lead to C:\\Program Files\\Zolvane\\zolvane.exe"
entries=$(installed_entries)
if [ "$(wc -l <<<"$entries")" -ne 1 ] ||
  [ "$(cut -d' ' -f2- <<<"$entries")" != "$built_version Zolvane" ]; then
  fail "the installed programs' list holds: $entries"
fi
product_icon=$(reg_query 'HKLM\Software\Classes\Installer\Products' /s |
  sed -n 's/^    ProductIcon    REG_SZ    //p' | head -1)
cmp -s "$icon" "$("$ZOLVANE_WINE" winepath -u "$product_icon" 2>/dev/null | tr -d '\r')" ||
  fail "the entry's icon ($product_icon) is not the program's"

# The dialog, started as its shortcut starts it. (Wine's start.exe opens the shortcut too, but
# cannot wait for what it starts, whose status is wanted.)
"$ZOLVANE_WINE" "${target:-C:\Program Files\Zolvane\zolvane.exe}" >"$work/dialog.out" \
  2>"$work/dialog.err" &
zolvane_pid=$!
dialog=
find_dialog() {
  dialog=$(xdotool search --onlyvisible --name '^ZolvaneDemo$' 2>/dev/null | head -n 1)
  [ -n "$dialog" ] || exited
}
wait_until 60 find_dialog || true
[ -n "$dialog" ] || die "the installed zolvane.exe showed no dialog: $(tail -c 2000 "$work/dialog.err")"
xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
sleep 1  # let Wine paint before the picture is taken
mkdir -p "$shots"
import -window root "$shots/windows-installed.png"
xdotool key --clearmodifiers Escape
wait_until 30 exited || die "Esc did not end the installed zolvane.exe"
status=0
wait "$zolvane_pid" || status=$?
zolvane_pid=
[ "$status" -eq 0 ] || fail "the installed zolvane.exe ended with status $status"

# --- the installed programs with the machine's settings alone ---------------------------------
appdata=$(unix_folder '%APPDATA%')/zolvane
localappdata=$(unix_folder '%LOCALAPPDATA%')/zolvane
[ ! -e "$appdata/zolvane.conf" ] || die "the new prefix has a user settings file"
run token
if expect_status "token with the machine's settings" 0; then
  grep -q '"token"' "$work/out.unix" || fail "no token in: $(cat "$work/out.unix")"
fi
# Above the installed threshold: in parts, two at a time.
head -c $((5 * 1024 * 1024)) /dev/urandom >"$work/five.bin"
run upload installed/five.bin "$(windows_path "$work/five.bin")"
if expect_status "upload with the machine's settings" 0; then
  expect_stored "upload with the machine's settings" installed/five.bin "$work/five.bin"
fi

# A user's file overrides the machine's key.
mkdir -p "$appdata"
printf 'record_host = localhost:1\r\n' >"$appdata/zolvane.conf"
run token
if expect_status "token with the user's record_host" 1; then
  grep -q 'localhost port 1 ' "$work/err.unix" ||
    fail "the user's record_host was not used: $(cat "$work/err.unix")"
fi
printf '# 本机设置 / this user\r\nupload_rate_limit = 32M\r\n' >"$appdata/zolvane.conf"
run token
expect_status "token with a user file that leaves record_host alone" 0

# --- upgrades ---------------------------------------------------------------------------------
IFS=. read -r major minor patch tweak <<<"$built_version"
higher=$major.$minor.$((patch + 1)).0
same_three=$major.$minor.$((patch + 1)).$((tweak + 1))
for v in "$higher" "$same_three"; do
  (cd "$work" && bash "$here/../../packaging/windows/build_msi" "zolvane-$v-x64.msi" "$v" \
    "$stage" "$icon" "$setup_dll") || die "build_msi $v failed"
done
before=$(machine_settings)
msiexec /i "$(windows_path "$work/zolvane-$higher-x64.msi")" /qn UPLOAD_THREADS=3 ||
  die "the upgrade to $higher ended with status $?"
entries=$(installed_entries)
[ "$(cut -d' ' -f2- <<<"$entries")" = "$higher Zolvane" ] ||
  fail "after the upgrade to $higher the installed programs' list holds: $entries"
[ "$(machine_settings)" = "$(sed 's/^upload_threads=2$/upload_threads=3/' <<<"$before")" ] ||
  fail "the upgrade did not keep the settings it was not given, or not take the one it was"
run --version
[ "$(cat "$work/out.unix")" = "zolvane-cli $built_version" ] || fail "the upgrade left no program: $(cat "$work/out.unix")"
run token
expect_status "token after the upgrade" 0

msiexec /i "$(windows_path "$work/zolvane-$same_three-x64.msi")" /qn ||
  die "installing $same_three over $higher ended with status $?"
entries=$(installed_entries)
[ "$(cut -d' ' -f2- <<<"$entries")" = "$same_three Zolvane" ] ||
  fail "after installing $same_three over $higher the list holds: $entries"

status=0
msiexec /i "$(windows_path "$msi")" /qn /l*v "$(windows_path "$work/older.log")" || status=$?
[ "$status" -ne 0 ] || fail "the older build $built_version was installed over $same_three"
[ "$(cut -d' ' -f2- <<<"$(installed_entries)")" = "$same_three Zolvane" ] ||
  fail "the refused older build changed the list: $(installed_entries)"
[ -f "$program_files/zolvane-cli.exe" ] || fail "the refused older build removed the programs"

# --- a key the users can change ---------------------------------------------------------------
"$ZOLVANE_WINE" "$open_key" || die "open_settings_key failed"
run token
expect_status "token with a key the users can change" 3
warning='the machine-wide settings key HKLM\SOFTWARE\Zolvane is skipped: others than the administrators can change it (BUILTIN\Users:(W))'
[ "$(grep -cF "$warning" "$work/err.unix")" -eq 1 ] ||
  fail "no single warning of the key the users can change: $(cat "$work/err.unix")"
grep -qF 'setting record_host is missing; settings are read from HKLM\SOFTWARE\Zolvane, ' \
  "$work/err.unix" || fail "the missing setting's message does not name the key: $(cat "$work/err.unix")"

# --- uninstall --------------------------------------------------------------------------------
user_files=$(snapshot "$appdata")
user_state=$(snapshot "$localappdata")
[ -n "$user_files" ] || fail "the user's settings file is missing before the uninstall"
product=$(sed 's/.*\\\({[0-9A-F-]*}\).*/\1/' <<<"$(installed_entries)")
msiexec /x "$product" /qn || die "msiexec /x ended with status $?"
[ -z "$(ls -A "$program_files" 2>/dev/null)" ] || fail "the uninstall left: $(ls -A "$program_files")"
[ -z "$(find "$WINEPREFIX/drive_c" -name Zolvane.lnk)" ] || fail "the uninstall left the shortcut"
[ -z "$(installed_entries)" ] || fail "the uninstall left the entry: $(installed_entries)"
[ -z "$(reg_query "$machine_key" /reg:64)" ] || fail "the uninstall left $machine_key"
[ "$(snapshot "$appdata")" = "$user_files" ] || fail "the uninstall changed %APPDATA%\\zolvane"
[ "$(snapshot "$localappdata")" = "$user_state" ] ||
  fail "the uninstall changed %LOCALAPPDATA%\\zolvane"

finish "msi_install: installed, used with the machine's settings, upgraded, refused the older build, skipped a key users can change, uninstalled"
