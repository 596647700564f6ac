#!/usr/bin/env bash
# zolvane-cli.exe under Wine against the Linux zolvane-sandbox: a token, a form upload, a
# resumable upload, a file named in Chinese, a name the ANSI code page cannot hold, and a trust
# store that does not hold the sandbox's authority, which must be refused. What was stored is compared with what was sent.
# Usage: cli_against_sandbox.sh ZOLVANE_CLI_EXE ZOLVANE_SANDBOX
set -euo pipefail
cli=$1
sandbox=$2
here=$(dirname "$(readlink -f "$0")")
# shellcheck source-path=SCRIPTDIR/../.. source=scripts/wine-env
. "$here/../../scripts/wine-env"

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

# Wine reaches Unix paths through drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

"$sandbox" --data-dir "$work/sandbox" >"$work/sandbox.out" 2>"$work/sandbox.err" &
sandbox_pid=$!
# The sandbox prints its settings, then "ready"; it makes its keys and certificates first.
for _ in $(seq 600); do
  grep -qx ready "$work/sandbox.out" && break
  kill -0 "$sandbox_pid" 2>/dev/null || break
  sleep 0.1
done
grep -qx ready "$work/sandbox.out" || {
  echo "the sandbox did not start:" >&2
  cat "$work/sandbox.err" >&2
  exit 1
}
setting() { sed -n "s/^$1 = //p" "$work/sandbox.out"; }
config=$(sed -n 's/^ZOLVANE_CONFIG=//p' "$work/sandbox.out")

# The sandbox's certificate names localhost: Schannel matches the host name, never an address.
# The variables override the sandbox's own settings file, which still gives the client id and
# the parameter key.
# The settings file sits in a folder with a Chinese name, as a user folder under a Chinese user
# name does.
mkdir "$work/设置"
cp -p "$config" "$work/设置/client.conf"
export ZOLVANE_CONFIG ZOLVANE_RECORD_HOST ZOLVANE_UPLOAD_URL ZOLVANE_CA_FILE
ZOLVANE_CONFIG=$(windows_path "$work/设置/client.conf")
ZOLVANE_RECORD_HOST=$(setting record_host | sed 's/^127\.0\.0\.1:/localhost:/')
ZOLVANE_UPLOAD_URL=$(setting upload_url | sed 's|^https://127\.0\.0\.1:|https://localhost:|')
ZOLVANE_CA_FILE=$(windows_path "$(setting ca_file)")
unset ZOLVANE_RESUMABLE_THRESHOLD ZOLVANE_UPLOAD_RATE_LIMIT ZOLVANE_UPLOAD_THREADS ZOLVANE_CLIENT_ID ZOLVANE_PARAM_KEY
export no_proxy=localhost,127.0.0.1 NO_PROXY=localhost,127.0.0.1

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

# The object under key in the sandbox must be the file's bytes.
expect_stored() {
  local what=$1 key=$2 file=$3
  if ! "$sandbox" get --data-dir "$work/sandbox" -- "$key" >"$work/stored" 2>"$work/get.err"; then
    fail "$what: nothing stored under $key"
  elif ! cmp -s "$work/stored" "$file"; then
    fail "$what: the stored object differs from the file"
  fi
}

# --- the token -------------------------------------------------------------------------------
run token
if expect_status "token" 0; then
  grep -q '"code":0' "$work/out.unix" || fail "token: no code 0 in $(cat "$work/out.unix")"
  grep -q '"token":"' "$work/out.unix" || fail "token: no token in the reply"
fi

# --- uploads ---------------------------------------------------------------------------------
head -c 200000 /dev/urandom >"$work/small.bin"
# Three parts of 4 MiB and a short one.
head -c $((12 * 1024 * 1024 + 4321)) /dev/urandom >"$work/large.bin"
head -c 5000 /dev/urandom >"$work/中文名.bin"

# case: what, options, key, file
cases=(
  "form|--form|wine/form.bin|$work/small.bin"
  "resumable|--resumable|wine/resumable.bin|$work/large.bin"
  "chinese name|--form|wine/中文.bin|$work/中文名.bin"
  "chinese name resumable|--resumable|wine/中文-r.bin|$work/中文名.bin"
)
for row in "${cases[@]}"; do
  IFS='|' read -r what option key file <<<"$row"
  run upload "$option" "$key" "$(windows_path "$file")"
  if expect_status "$what" 0; then
    grep -q ': success\.$' "$work/out.unix" || fail "$what: no success line: $(cat "$work/out.unix")"
    expect_stored "$what" "$key" "$file"
  fi
done

# A name code page 936 cannot hold is refused as it stands, not sent as a look-alike.
head -c 100 /dev/urandom >"$work/ઘ.bin"
run upload --form wine/gujarati.bin "$(windows_path "$work/ઘ.bin")"
if expect_status "name outside the ANSI code page" 64; then
  grep -q "ANSI code page" "$work/err.unix" || fail "name outside the ANSI code page: $(cat "$work/err.unix")"
fi

# A resumable upload that succeeded leaves no record behind.
records=$("$ZOLVANE_WINE" cmd /c 'dir /b "%LOCALAPPDATA%\zolvane\uploads"' 2>/dev/null | tr -d '\r' |
  grep -c '\.json$' || true)
[ "$records" -eq 0 ] || fail "resumable: $records resume records left behind"

# --- a trust store without the sandbox's authority -------------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/other.key" -out "$work/other.pem" \
  -days 1 -subj /CN=another-authority >/dev/null 2>&1
ZOLVANE_CA_FILE=$(windows_path "$work/other.pem")
run token
expect_status "token with another authority" 1 || true
grep -q '"token"' "$work/out.unix" && fail "token with another authority: a token came"
run upload --form wine/refused.bin "$(windows_path "$work/small.bin")"
expect_status "upload with another authority" 1 || true
"$sandbox" get --data-dir "$work/sandbox" -- wine/refused.bin >/dev/null 2>&1 &&
  fail "upload with another authority: the object was stored"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "zolvane-cli.exe: token, form, resumable, Chinese names and a foreign authority all as expected"
