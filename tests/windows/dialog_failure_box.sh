#!/usr/bin/env bash
# Runs the dialog's failure-box test program (app/zolvanedlg_windows_test.cpp) under Wine with
# the settings pointing at the Linux sandbox; ZOLVANE_TEST_WORK names a folder of the test's own,
# in Windows form. Run on a display with a window manager.
# Usage: dialog_failure_box.sh TEST_EXE ZOLVANE_SANDBOX
set -euo pipefail
test_exe=$1
sandbox=$2
# shellcheck source-path=SCRIPTDIR source=against_sandbox.sh
. "$(dirname "$(readlink -f "$0")")/against_sandbox.sh"

start_sandbox
export ZOLVANE_TEST_WORK
ZOLVANE_TEST_WORK=$(windows_path "$work")
"$ZOLVANE_WINE" "$test_exe"
