#!/usr/bin/env bash
# Compiles every source of the library for arm64 with Debian's cross
# compiler (g++-aarch64-linux-gnu, installed when missing), with the build's
# own flags and warnings: the x86-only code must be fenced off and the
# portable kernels must build.  Compile only: the arm64 development
# packages of Tcl/Tk, X11 and the rest are not installed, so the host's
# headers serve (after the cross compiler's own C library headers).
# Fails on any warning or error.  Run by hand:
#   scripts/cross-check.sh [work folder]      (default: a temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
cxx=aarch64-linux-gnu-g++
if ! command -v "$cxx" > /dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends g++-aarch64-linux-gnu
fi
work=${1:-}
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
# The host configuration gives each source's flags (compile_commands.json);
# the library is not built.
cmake -S "$source_dir" -B "$work/host" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_CXX_COMPILER_LAUNCHER= > "$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; exit 1; }
# One command a source of the library: the host compiler replaced by the
# cross compiler, the host's headers searched after the arm64 ones.
/usr/bin/python3 - "$work" "$cxx" "$source_dir" > "$work/commands.sh" << 'EOF'
import json, shlex, sys
work, cxx, source = sys.argv[1], sys.argv[2], sys.argv[3]
for n, entry in enumerate(json.load(open(work + "/host/compile_commands.json"))):
    if "CMakeFiles/vesk_objs.dir/" not in entry["command"]:
        continue
    words = shlex.split(entry["command"])
    words = [w for w in words if not w.endswith("ccache")]
    at = words.index("-o")
    words[at + 1] = "%s/obj%d.o" % (work, n)
    words[0] = cxx
    words[1:1] = ["-idirafter", "/usr/include", "-idirafter", "/usr/include/x86_64-linux-gnu"]
    print("cd %s && %s" % (shlex.quote(entry["directory"]), shlex.join(words)))
EOF
count=$(wc -l < "$work/commands.sh")
[ "$count" -gt 0 ] || { echo "no library sources found"; exit 1; }
echo "compiling $count sources for arm64 with $($cxx --version | head -1)"
status=0
xargs -P "$(nproc)" -I{} -d '\n' sh -c '{}' < "$work/commands.sh" > "$work/compile.log" 2>&1 \
  || status=$?
if [ "$status" -ne 0 ] || grep -q -E "warning:|error:" "$work/compile.log"; then
  cat "$work/compile.log"
  echo "arm64: the library does not compile cleanly"
  exit 1
fi
echo "arm64: all $count sources compile without warnings"
