#!/bin/sh
# Runs a command on an emulated processor: qemu-x86_64 in user mode with
# -cpu MODEL.  The library finds its level there by cpuid, as on a real
# processor of that model, with no VESK_CPU; an instruction the model
# lacks ends the run with SIGILL (the native runs at a lowered level,
# at-cpu-level.sh, would still pass it).
# Usage: at-cpu-model.sh MODEL [--level LEVEL] command [arguments...]
# With --level, checks the level the library detects on MODEL instead: the
# command runs with VESK_CPU=avx512, which no model emulated here has, so
# the library's one line on standard error names the level it detected;
# the run fails unless that is LEVEL.
# The processes the command starts from its own program (a suite's
# children, run as [info nameofexecutable]) come back through this script,
# which qemu's -0 gives the program as its name, and so run on the same
# emulated processor.
# Exits 77 (ctest's skip) off x86-64 Linux.
if [ -n "${VESK_QEMU_PROGRAM:-}" ]; then
  exec qemu-x86_64 -0 "$0" "$VESK_QEMU_PROGRAM" "$@"
fi
model=$1
shift
level=
if [ "$1" = --level ]; then
  level=$2
  shift 2
fi
case $(uname -s):$(uname -m) in
  Linux:x86_64) ;;
  *)
    echo "skipped: qemu-x86_64 runs the host's x86-64 libraries only on x86-64 Linux"
    exit 77 ;;
esac
if ! command -v qemu-x86_64 >/dev/null; then
  echo "at-cpu-model.sh: no qemu-x86_64 (scripts/install-deps.sh installs qemu-user)" >&2
  exit 2
fi
# A SIGILL is the failure looked for: no core file of it in the test's folder.
ulimit -c 0
QEMU_CPU=$model
VESK_QEMU_PROGRAM=$1
export QEMU_CPU VESK_QEMU_PROGRAM
unset VESK_CPU
[ -z "$level" ] && exec qemu-x86_64 -0 "$0" "$@"

out=$(VESK_CPU=avx512 qemu-x86_64 -0 "$0" "$@" 2>&1)
status=$?
printf '%s\n' "$out"
[ "$status" -eq 0 ] || exit "$status"
case $out in
  *"VESK_CPU=avx512: this processor has no AVX-512; using $level"*) ;;
  *)
    echo "at-cpu-model.sh: the library did not detect $level on $model" >&2
    exit 1 ;;
esac
