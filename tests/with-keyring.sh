#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring.
set -euo pipefail
if [ -z "${CORVL_IN_KEYRING:-}" ]; then
  export CORVL_IN_KEYRING=1
  exec dbus-run-session -- "$0" "$@"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# A keyring daemon the bus starts by itself (when a test has replaced the first one) works over
# the same folders.
dbus-update-activation-environment HOME XDG_DATA_HOME XDG_RUNTIME_DIR
eval "$(printf 'corvl-test\n' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
"$@"
