#!/usr/bin/env bash
# Runs every benchmark script in bench/ with the build folder:  bench/run_all.sh <build dir>
set -euo pipefail
BUILD=$(cd "${1:?usage: bench/run_all.sh <build dir>}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
status=0
for script in "$HERE"/*.sh; do
    [ "$(basename "$script")" = "run_all.sh" ] && continue
    echo "== $(basename "$script")"
    bash "$script" "$BUILD" || { echo "$(basename "$script") failed" >&2; status=1; }
done
exit $status
