#!/usr/bin/env bash
# run-test.sh HOME_DIR EXECUTABLE [ARGS...]
# Runs one test with a fresh, private HOME and XDG folders below HOME_DIR.
set -euo pipefail
home=$1
shift
rm -rf -- "$home"
mkdir -p "$home"/{data,cache,config,run}
chmod 700 "$home"/run
export HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run
# A test never reaches the desktop of whoever runs it: those that need one start their own.
unset DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP DESKTOP_SESSION WAYLAND_DISPLAY DISPLAY
exec "$@"
