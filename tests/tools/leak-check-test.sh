#!/bin/sh
# The sanitizer build's leak check of the Tcl suites: a suite whose command
# leaks fails, LeakSanitizer's report naming that command; the same suite
# without the leak passes (the suppressions hide no leak made in a command).
# Usage: leak-check-test.sh tclsh all.tcl suite tmpdir
set -u
tclsh=$1 all=$2 suite=$3 tmp=$4
if ! out=$("$tclsh" "$all" "$suite" "$tmp/clean" 2>&1); then
    printf '%s\n' "$out"
    echo "FAIL: the suite without a leak failed"
    exit 1
fi
if out=$(VESK_LEAK=4099 "$tclsh" "$all" "$suite" "$tmp/leak" 2>&1); then
    printf '%s\n' "$out"
    echo "FAIL: leaks of 4099 bytes passed"
    exit 1
fi
case $out in
*"ERROR: LeakSanitizer: detected memory leaks"*"Direct leak of "*leakCmd*) ;;
*)
    printf '%s\n' "$out"
    echo "FAIL: the suite failed without a report of the leak"
    exit 1 ;;
esac
echo "leaks of 4099 bytes fail the suite"
