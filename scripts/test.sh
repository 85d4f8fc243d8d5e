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
