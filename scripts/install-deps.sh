#!/usr/bin/env bash
# Installs what building, running and testing Tarvix FTP needs (Debian 12, as root).
# Quiet and idempotent: packages already present are left alone.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libqt6sql6-sqlite qtkeychain-qt6-dev libsecret-1-0
    libcurl4-openssl-dev libssl-dev libssh2-1-dev
    fonts-liberation fonts-dejavu-core
    python3 python3-pyftpdlib
)
# The benchmarks (bench/) run on the tests' servers and time the window next to curl and lftp.
if [[ "${1:-}" == "--tests" || "${1:-}" == "--bench" ]]; then
    packages+=(
        googletest libgtest-dev libgmock-dev
        vsftpd libpam-modules passwd
        openssl python3-openssl openssh-server openssh-client python3-paramiko
        clang libclang-rt-14-dev
        xvfb xauth
        gnome-keyring libsecret-tools dbus-daemon
    )
fi
# The checkers of the package's desktop entry and software-centre file (used by the tests),
# and what cpack needs for a Debian package and lintian to check it (scripts/package.sh).
case "${1:-}" in
    --tests) packages+=(appstream desktop-file-utils) ;;
    --bench) packages+=(curl lftp) ;;
    --package) packages+=(dpkg-dev file lintian) ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
fi
