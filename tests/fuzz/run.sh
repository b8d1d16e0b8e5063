#!/usr/bin/env bash
# Builds the command codecs' fuzz targets with clang (libFuzzer, ASan, UBSan)
# in a build folder of its own, holding only what they need, and runs each for
# a bounded time over its seed corpus, printing its rate. A crash, sanitizer
# report, leak or broken invariant fails the run and leaves the input under
# <build>/findings/.
#   KS_FUZZ_SECONDS  how long to fuzz, shared by the targets (default 60)
#   KS_FUZZ_BUILD_DIR  build folder (default build-fuzz/ of the checkout)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KS_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${KS_FUZZ_SECONDS:-60}"
jobs="${KS_JOBS:-$(nproc)}"
export CCACHE_BASEDIR="$root"
# Checkouts in other folders (CI's fresh clone, worktrees) share one cache:
# the compile folder is left out of the hash even though -g records it.
export CCACHE_NOHASHDIR=1
export CCACHE_DIR="${CCACHE_DIR:-/var/cache/ks-ccache}"
mkdir -p "$CCACHE_DIR"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_FUZZ=ON -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link $sanitize" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build "$build" -j "$jobs" --target cmdhub_fuzz legacy_frame_fuzz
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
# ASan's default quarantine (256 MiB) keeps every freed block out of use for
# hundreds of thousands of inputs, so each allocation touches fresh pages and
# the kernel's page faults cost more than the codecs; 16 MiB still holds the
# blocks of many inputs for use-after-free reports.
case "$ASAN_OPTIONS" in
  *quarantine_size_mb=*) ;;
  *) ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=16" ;;
esac
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
findings="$build/findings"
mkdir -p "$findings"
each=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))
# Inputs of a few KiB cover every state of both decoders; longer ones only
# make each run slower.
fuzz() {
  local target=$1 seeds=$2
  # New inputs go to the first corpus folder, so the seeds in the checkout
  # stay as they are.
  local corpus="$build/corpus-$target" log="$build/$target.log"
  mkdir -p "$corpus"
  echo "fuzz: $target for ${each}s"
  local status=0
  "$build/bin/$target" -max_total_time="$each" -max_len=4096 -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  grep -E "^(==|SUMMARY|$target:)" "$log" | head -20 || true
  local runs rate
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "fuzz: $target ran ${runs:-0} inputs, ${rate:-0} inputs/s"
  if [ "$status" != 0 ]; then
    tail -40 "$log"
    echo "fuzz: $target failed (log: $log)"
    return "$status"
  fi
}
fuzz cmdhub_fuzz "$root/tests/fuzz/corpus"
fuzz legacy_frame_fuzz "$root/tests/fuzz/corpus-legacy"
