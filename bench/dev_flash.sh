#!/bin/sh
# Flashing throughput over a pseudo-terminal against the raw pty throughput, in one run: paired
# rounds (raw and flashing back to back, which goes first alternates), the median of the paired
# ratios is the result (goal >= 0.8).
#   bench/dev_flash.sh [build dir] [MiB] [rounds]   (default 32 MiB x 15 rounds)
set -eu
BUILD=${1:-${BRX_BUILD_DIR:-$(dirname "$0")/../build}}
BIN="$BUILD/bin/bench_dev_flash"
[ -x "$BIN" ] || { echo "build bench_dev_flash first"; exit 1; }
"$BIN" "${2:-32}" "${3:-${ROUNDS:-15}}"
