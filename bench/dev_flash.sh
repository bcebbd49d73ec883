#!/bin/sh
# Flashing throughput over a pseudo-terminal against the raw pty throughput (aim >= 0.7).
#   bench/dev_flash.sh [build dir] [MiB] [rounds]   (best of the rounds, default 64 MiB x 3)
set -eu
BUILD=${1:-${BRX_BUILD_DIR:-$(dirname "$0")/../build}}
BIN="$BUILD/bin/bench_dev_flash"
[ -x "$BIN" ] || { echo "build bench_dev_flash first"; exit 1; }
"$BIN" "${2:-64}" "${3:-3}"
