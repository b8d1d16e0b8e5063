#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test. Usage: scripts/test.sh [ctest args...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="${KS_BUILD_DIR:-$root/build-asan}"
export CCACHE_BASEDIR="$root"
# Checkouts in other folders (CI's fresh clone, worktrees) share one cache:
# the compile folder is left out of the hash even though -g records it.
export CCACHE_NOHASHDIR=1
export CCACHE_DIR="${CCACHE_DIR:-/var/cache/ks-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
mkdir -p "$CCACHE_DIR"
jobs="${KS_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_SANITIZE=ON \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build "$build" -j "$jobs"
# intercept_tls_get_addr=0: see tests/CMakeLists.txt (the leak check's tracer
# crashing at exit on a misread dynamic TLS block).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600 "$@" 2>&1 | tee "$build/ctest-output.txt"
summary=$(grep -E '^[0-9]+% tests passed' "$build/ctest-output.txt" | tail -n 1)
# Then the command codec's fuzz target, once, for a bounded time (about a
# minute; KS_FUZZ_SECONDS=0 skips it). A finding fails the run.
if [ "${KS_FUZZ_SECONDS:-60}" != 0 ]; then
  "$root/tests/fuzz/run.sh"
fi
# CTest's summary once more as the closing line.
echo "$summary"
