# What the scripts that run zolvane-cli.exe under Wine against the Linux zolvane-sandbox share;
# sourced, after setting sandbox (the Linux program) and cli (the .exe). Sets up Wine
# (scripts/wine-env), a work folder removed at exit, and:
#   start_sandbox [OPTION...]   starts the sandbox and points the settings variables at it
#   run ARG...                  runs the .exe; status, $work/out.unix and $work/err.unix
#   expect_status WHAT N        records a failure unless the last run ended with N
#   expect_stored WHAT KEY FILE records a failure unless the object under KEY is FILE's bytes
#   fail WHAT, failures         a failed check, and how many; finish ends with them
#   windows_path PATH           the Windows name of a Unix path (drive Z:)
#   resume_records              the resume records in %LOCALAPPDATA%\zolvane\uploads
# and wait_until and the window helpers of tests/gui/drive_common.sh.
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
# shellcheck source-path=SCRIPTDIR/../.. source=scripts/wine-env
. "$here/../../scripts/wine-env"
# shellcheck source=../gui/drive_common.sh
. "$here/../gui/drive_common.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/zolvane-wine-e2e-XXXXXX")
sandbox_pid=
cleanup() {
  [ -n "$sandbox_pid" ] && kill "$sandbox_pid" 2>/dev/null && wait "$sandbox_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "$1"
}

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

start_sandbox() {
  sandbox_start "$work/sandbox" "$sandbox" --data-dir "$work/sandbox" "$@" || exit 1
  sandbox_pid=$sandbox_start_pid
  setting() { sandbox_setting "$work/sandbox" "$1"; }
  local config
  config=$(sandbox_config "$work/sandbox")
  # The sandbox's certificate names localhost: Schannel matches the host name, never an
  # address. The variables override the sandbox's own settings file, which still gives the
  # client id and the parameter key. The settings file sits in a folder with a Chinese name, as
  # a user folder under a Chinese user name does.
  mkdir -p "$work/设置"
  cp -p "$config" "$work/设置/client.conf"
  export ZOLVANE_CONFIG ZOLVANE_RECORD_HOST ZOLVANE_UPLOAD_URL ZOLVANE_CA_FILE
  ZOLVANE_CONFIG=$(windows_path "$work/设置/client.conf")
  ZOLVANE_RECORD_HOST=$(setting record_host | sed 's/^127\.0\.0\.1:/localhost:/')
  ZOLVANE_UPLOAD_URL=$(setting upload_url | sed 's|^https://127\.0\.0\.1:|https://localhost:|')
  ZOLVANE_CA_FILE=$(windows_path "$(setting ca_file)")
  unset ZOLVANE_RESUMABLE_THRESHOLD ZOLVANE_UPLOAD_RATE_LIMIT ZOLVANE_UPLOAD_THREADS
  unset ZOLVANE_UPLOAD_JOBS
  unset ZOLVANE_CLIENT_ID ZOLVANE_PARAM_KEY
  export no_proxy=localhost,127.0.0.1 NO_PROXY=localhost,127.0.0.1
}

run() {
  set +e
  "$ZOLVANE_WINE" "$cli" "$@" >"$work/out" 2>"$work/err"
  status=$?
  set -e
  tr -d '\r' <"$work/out" >"$work/out.unix"
  tr -d '\r' <"$work/err" >"$work/err.unix"
}

expect_status() {
  local what=$1 want=$2
  if [ "$status" -ne "$want" ]; then
    fail "$what: exit status $status, expected $want"
    sed 's/^/  out: /' "$work/out.unix" >&2
    sed 's/^/  err: /' "$work/err.unix" >&2
    return 1
  fi
}

expect_stored() {
  local what=$1 key=$2 file=$3
  if ! "$sandbox" get --data-dir "$work/sandbox" -- "$key" >"$work/stored" 2>"$work/get.err"; then
    fail "$what: nothing stored under $key"
  elif ! cmp -s "$work/stored" "$file"; then
    fail "$what: the stored object differs from the file"
  fi
}

# The records' Unix paths, one a line. Wine keeps the user's folders in the prefix.
resume_records() {
  local folder
  folder=$("$ZOLVANE_WINE" cmd /c 'echo %LOCALAPPDATA%\zolvane\uploads' 2>/dev/null | tr -d '\r')
  folder=$("$ZOLVANE_WINE" winepath -u "$folder" 2>/dev/null | tr -d '\r')
  find "$folder" -maxdepth 1 -name '*.json' 2>/dev/null || true
}
