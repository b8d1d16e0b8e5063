#!/usr/bin/env bash
# Builds the codec's fuzz target with clang (libFuzzer, ASan, UBSan) in a build
# folder of its own, holding only what the target needs, and runs it for a
# bounded time over the seed corpus. A crash, sanitizer report, leak or broken
# invariant fails the run and leaves the input under <build>/findings/.
#   KS_FUZZ_SECONDS  how long to fuzz (default 60)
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
cmake --build "$build" -j "$jobs" --target cmdhub_fuzz
# New inputs go to the first corpus folder, so the seeds in the checkout stay
# as they are.
corpus="$build/corpus"
findings="$build/findings"
mkdir -p "$corpus" "$findings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
echo "fuzz: cmdhub_fuzz for ${seconds}s"
"$build/bin/cmdhub_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=30 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$root/tests/fuzz/corpus"
