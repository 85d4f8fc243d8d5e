#!/usr/bin/env bash
# Builds Tarvix FTP with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test
# (unit tests and the ones against real FTP servers on loopback).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests
build=build-tests
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIX_SANITIZE=ON -DTARVIX_BENCH=OFF >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
ctest --test-dir "$build" --output-on-failure -j2

# The listing parser under libFuzzer for 20 s, built by clang in a tree of its own. What it finds
# goes to a scratch folder; the seed corpus in tests/fuzz/corpus is only read.
fuzz_build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTARVIX_FUZZ=ON -DTARVIX_BENCH=OFF >/dev/null
cmake --build "$fuzz_build" --target listing_fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$fuzz_build/tests/fuzz/listing_fuzz" -max_total_time=20 -print_final_stats=1 \
    -artifact_prefix="$fuzz_build/" "$scratch" tests/fuzz/corpus
