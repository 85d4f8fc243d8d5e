#!/usr/bin/env bash
# Builds the Debian package tarvix-ftp_<version>_amd64.deb into out/ from a Release build in
# its own folder (build-package/), and fails if lintian finds an error in it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --package
build=build-package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIX_TESTS=OFF -DTARVIX_BENCH=OFF >/dev/null
cmake --build "$build"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$PWD/out" >/dev/null
rm -rf out/_CPack_Packages
deb=$(ls -t out/tarvix-ftp_*.deb | head -n 1)
lintian --fail-on error "$deb"
echo "$deb"
