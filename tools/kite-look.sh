#!/usr/bin/env bash
# Kite's window on the simulators, for a look, run by `./run kite` as
#   tools/kite-look.sh <build dir>
# velasim serves the firmware on 127.0.0.1; phonesim offers two phones: one in normal mode with an
# upgrade waiting, one in download mode to repair. Kite runs from the staged installation in a
# temporary home folder; everything stops when Kite is closed.
set -euo pipefail

BUILD=$(cd "${1:?usage: tools/kite-look.sh <build dir>}" && pwd)
KITE="$BUILD/stage/Brellix Software Update/Kite.app/Contents/Linux/Kite"
# shellcheck source=tools/simulators.sh
source "$(dirname "$0")/simulators.sh"

[ -x "$KITE" ] || { echo "Kite is not built: ./run build" >&2; exit 1; }
command -v jq >/dev/null || { echo "this needs jq" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display: run this on a desktop session (or set QT_QPA_PLATFORM, e.g. offscreen)." >&2
    exit 1
fi

trap stop_simulators EXIT
make_sandbox
start_server
start_phones
slow_down_downloads
say "Starting Kite; close its window to end"
"$KITE" --bundles "$BUILD/stage/Brellix Software Update" 2>"$WORK/kite.log" || true
echo "Kite's log: $WORK/kite.log"
