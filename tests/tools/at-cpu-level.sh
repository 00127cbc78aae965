#!/bin/sh
# Runs a command with VESK_CPU=<level> (core/cpulevel.h) when the processor
# has a higher level than that one: the runs without VESK_CPU already test
# the processor's own level.  Exits 77 (ctest's skip) otherwise.
# Usage: at-cpu-level.sh baseline|avx2 command [arguments...]
level=$1
shift
# The features the library asks for each level (its detection, in
# core/cpulevel.cpp); the kernel lists them only where the system enables
# the registers they need.
flags=" $(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null | cut -d: -f2) "
has() {
  for feature in "$@"; do
    case "$flags" in *" $feature "*) ;; *) return 1 ;; esac
  done
}
top=baseline
if has avx2 fma bmi1 bmi2; then
  top=avx2
  has avx512f avx512bw avx512cd avx512dq avx512vl && top=avx512
fi
case $level:$top in
  baseline:avx2 | baseline:avx512 | avx2:avx512) ;;
  baseline:* | avx2:*)
    echo "skipped: the processor's own level is $top; a run at $level tests nothing more"
    exit 77 ;;
  *)
    echo "at-cpu-level.sh: not a level below another: $level" >&2
    exit 2 ;;
esac
VESK_CPU=$level
export VESK_CPU
exec "$@"
