#!/usr/bin/env bash
# Event-loop stalls:  bench/stalls.sh <build dir> [size of the images in MiB, default 256]
# Runs a whole upgrade and then a whole repair of one phonesim phone from velasim through
# `kitectl --json --yes` (the upgrade: inform, download, decryption, unpacking, flashing, the
# phone back with the new version; the repair: a backup of the photos and memos, download,
# flashing the factory image, the phone back, the restore) and prints, from each run's log, the
# longest stall of kitectl's event loop ("longest event loop stall: <ms> ms") and every stall over
# 100 ms with the log line before it, so a stall points at its cause. kitectl's loop runs the
# same delegate and flows as Kite's window, on the same kind of main thread. A figure, never a
# timed assertion. KEEP=1 keeps the work folder (the logs are <work>/upgrade.log and repair.log).
set -euo pipefail

BUILD=$(cd "${1:?usage: bench/stalls.sh <build dir> [MiB]}" && pwd)
MIB=${2:-256}
VELASIM="$BUILD/bin/velasim"
PHONESIM="$BUILD/bin/phonesim"
KITECTL="$BUILD/bin/kitectl"
for program in "$VELASIM" "$PHONESIM" "$KITECTL" jq awk head sha256sum; do
    command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/brx-stalls-XXXXXX")
source "$(dirname "$0")/lib/sims.sh"
trap bench_cleanup EXIT

IMAGE=$((MIB * 1048576 / 4))
write_demo_catalog "$IMAGE" "$IMAGE"

launch_velasim "$VELASIM"
HTTP_URL=$(printf '%s' "$SIM_LINE" | jq -r .http)

# One phone on the old version with its seeded data and a large photo.
mkdir -p "$WORK/home/.local/share/BRXSoftwareUpdate" "$WORK/home/.config" "$WORK/home/.local/state"
write_demo_phone "$MODEL" "$OLD"
launch_phonesim "$PHONESIM"
CAMERA="$WORK/phones/phones/p1/storage/Phone/DCIM/Camera"
for _ in $(seq 1 100); do [ -d "$CAMERA" ] && break; sleep 0.1; done
[ -d "$CAMERA" ] || { echo "the phone has no camera folder" >&2; exit 1; }
head -c $((64 * 1048576)) /dev/urandom >"$CAMERA/holiday.jpg"
PHOTO_SUM=$(sha256sum <"$CAMERA/holiday.jpg")

# kitectl <name> <arguments...>: one run with its log in $WORK/<name>.log.
kitectl() {
    local name=$1 status start end
    shift
    start=$(date +%s.%N)
    set +e
    env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" \
        XDG_DATA_HOME="$WORK/home/.local/share" XDG_STATE_HOME="$WORK/home/.local/state" \
        BRX_SERVER_BASE_URL="$HTTP_URL" BRX_SYSFS_ROOT="$SYSFS" BRX_DEV_ROOT="$DEV" \
        "$KITECTL" --json --yes --settle 1 --log "$WORK/$name.log" "$@" \
        >"$WORK/$name.out" 2>"$WORK/$name.err"
    status=$?
    set -e
    end=$(date +%s.%N)
    if [ "$status" -ne 0 ]; then
        echo "kitectl $name failed (exit $status):" >&2
        grep -v '"progress"' "$WORK/$name.out" | tail -5 | cut -c1-300 >&2
        exit 1
    fi
    local longest
    longest=$(grep -o 'longest event loop stall: .*' "$WORK/$name.log" | tail -1)
    [ -n "$longest" ] || { echo "no stall summary in the $name log" >&2; exit 1; }
    printf '%-8s %6.1f s  %s\n' "$name" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
        "$longest"
    # Each stall with the line logged before it (what the loop was doing when it stopped).
    awk '/event loop stalled/ { printf "    %s\n      after: %s\n", $0, prev } { prev = $0 }' \
        "$WORK/$name.log" | cut -c1-220
}

echo "package: $MIB MiB of images (home and factory), a 64 MiB photo on the phone"
kitectl upgrade upgrade
grep -q "\"version\":\"$NEW\"" "$WORK/upgrade.out" || { echo "not upgraded to $NEW" >&2; exit 1; }
kitectl repair --allow-erase --backup photo,memo repair
grep -q '"result":"repaired"' "$WORK/repair.out" || { echo "not repaired" >&2; exit 1; }
[ "$(sha256sum <"$CAMERA/holiday.jpg" 2>/dev/null)" = "$PHOTO_SUM" ] ||
    { echo "the photo did not come back whole after the repair" >&2; exit 1; }
