#!/bin/sh
# Runs a test program with a HOME and XDG folders of its own, inside a session bus with an
# unlocked GNOME keyring; with --no-keyring, with no session bus at all.
set -eu
mode=keyring
if [ "${1:-}" = --no-keyring ]; then
    mode=none
    shift
fi
home=$(mktemp -d "${TMPDIR:-/tmp}/tarvix-home-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/config" "$home/data" "$home/state" "$home/cache" "$home/runtime"
export TARVIX_TEST_OWN_XDG=1 HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime"
# No display: nothing may start a bus or a prompt behind the test's back.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
if [ "$mode" = none ]; then
    "$@"
    exit $?
fi
# The daemon reads the keyring's password on stdin (not with --daemonize, which drops it).
dbus-run-session -- sh -c \
    'printf "%s\n" keyring-of-a-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "$@"' \
    sh "$@"
