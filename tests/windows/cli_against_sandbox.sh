#!/usr/bin/env bash
# zolvane-cli.exe under Wine against the Linux zolvane-sandbox: a token, a form upload, a
# resumable upload, a file named in Chinese, many files in one command (also file after file on
# one client's kept connection), a name the ANSI code page cannot hold, and a trust
# store that does not hold the sandbox's authority, which must be refused. What was stored is compared with what was sent.
# Usage: cli_against_sandbox.sh ZOLVANE_CLI_EXE ZOLVANE_SANDBOX
set -euo pipefail
cli=$1
sandbox=$2
# shellcheck source-path=SCRIPTDIR source=against_sandbox.sh
. "$(dirname "$(readlink -f "$0")")/against_sandbox.sh"
start_sandbox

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

# A name code page 936 cannot hold is refused as it stands, not sent as a look-alike: U+0A98 has
# none, U+0100 (Ā) has one in Wine's best-fit table (ā, A8 A1), which no used-default flag
# reports.
for name in ઘ Ā; do
  head -c 100 /dev/urandom >"$work/$name.bin"
  run upload --form "wine/$name.bin" "$(windows_path "$work/$name.bin")"
  if expect_status "name $name outside the ANSI code page" 64; then
    grep -q "ANSI code page" "$work/err.unix" ||
      fail "name $name outside the ANSI code page: $(cat "$work/err.unix")"
  fi
done

# --- many files in one command ---------------------------------------------------------------
# Nested Chinese names keep their names under the prefix, '/' between them; a name code page 936
# cannot hold fails that file alone; a second run sends nothing it stored before.
mkdir -p "$work/many/入口/2026" "$work/many/出口"
head -c 3000 /dev/urandom >"$work/many/入口/2026/车牌.jpg"
head -c 4000 /dev/urandom >"$work/many/出口/b.jpg"
head -c 100 /dev/urandom >"$work/many/出口/ઘ.jpg"
run upload --prefix wine-many/ "$(windows_path "$work/many")"
if expect_status "many files, one named outside the ANSI code page" 2; then
  expect_stored "many files: nested Chinese names" "wine-many/入口/2026/车牌.jpg" \
    "$work/many/入口/2026/车牌.jpg"
  expect_stored "many files" "wine-many/出口/b.jpg" "$work/many/出口/b.jpg"
  grep -q '^stored 2 files (0.0 MiB), skipped 0, failed 1$' "$work/out.unix" ||
    fail "many files: summary $(tail -n 1 "$work/out.unix")"
  grep -qi '\\u0A98' "$work/err.unix" ||
    fail "many files: the name outside the code page is not shown: $(cat "$work/err.unix")"
fi
run upload --prefix wine-many/ "$(windows_path "$work/many")"
if expect_status "many files again" 2; then
  grep -q '^stored 0 files (0.0 MiB), skipped 2, failed 1$' "$work/out.unix" ||
    fail "many files again: summary $(tail -n 1 "$work/out.unix")"
fi

# One client sends file after file on one connection. While it sends a resumable upload of
# some seconds (its own connections), the form connection it keeps sits idle and the sandbox
# closes it (after 1 s); Schannel takes it for a live one, so the next small file must go again
# on a new connection instead of failing with "Connection was reset". The walk goes in name order.
mkdir -p "$work/kept"
for name in a1 a2 z1 z2; do head -c 30000 /dev/urandom >"$work/kept/$name.jpg"; done
head -c $((6 * 1024 * 1024)) /dev/urandom >"$work/kept/m.bin"
ZOLVANE_RESUMABLE_THRESHOLD=4194304 run upload --jobs 1 --limit-rate 2M --prefix wine-kept/ \
  "$(windows_path "$work/kept")"
if expect_status "small files around a resumable one on one client" 0; then
  for name in a1.jpg a2.jpg m.bin z1.jpg z2.jpg; do
    expect_stored "one client: $name" "wine-kept/$name" "$work/kept/$name"
  done
fi

# A resumable upload that succeeded leaves no record behind.
[ -z "$(resume_records)" ] || fail "resumable: resume records left behind: $(resume_records)"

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

finish "zolvane-cli.exe: token, form, resumable, Chinese names and a foreign authority all as expected"
