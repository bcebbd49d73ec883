#!/usr/bin/env bash
# The end-to-end demonstration on the simulators, run by `./run demo` as
#   tools/demo.sh <build dir>
# The firmware server (velasim) and two phones (phonesim) are started in a temporary folder. Then
# kitectl, the assistant Kite on a terminal, with the plugins of the staged installation:
#   1. lists the phones: one in normal mode on old firmware, one in download (repair) mode;
#   2. upgrades the first: the server plugin asks velasim for its newest firmware and downloads
#      the encrypted package (ranged, signed), the device plugin decrypts and unpacks it, switches
#      the phone into download mode and flashes it; the phone reboots, kitectl reads the new
#      version back and the server receives the result report;
#   3. repairs the second: its model is read with the device check, the factory image is
#      downloaded and flashed, the phone reboots into normal mode.
# Nothing of the user's is touched: everything works in a temporary home folder, the simulators
# listen on 127.0.0.1 and on pseudo-terminals only and are stopped when the script ends.
set -euo pipefail

BUILD=$(cd "${1:?usage: tools/demo.sh <build dir>}" && pwd)
VELACTL="$BUILD/bin/velactl"
KITECTL="$BUILD/bin/kitectl"
# shellcheck source=tools/simulators.sh
source "$(dirname "$0")/simulators.sh"

check_build() {
    for program in "$VELASIM" "$PHONESIM" "$VELACTL" "$KITECTL"; do
        [ -x "$program" ] || { echo "missing $program: build first (./run build)" >&2; exit 1; }
    done
    for bundle in VELASRV.bundle VELADEV.bundle Kite.app; do
        [ -d "$BUILD/stage/Brellix Software Update/$bundle" ] ||
            { echo "$bundle is not staged in $BUILD/stage" >&2; exit 1; }
    done
    command -v jq >/dev/null || { echo "the demonstration needs jq" >&2; exit 1; }
}

list_phones() {
    say "The phones Kite offers (kitectl devices)"
    echo "\$ kitectl devices"
    "$KITECTL" --log "$WORK/kitectl.log" --settle 6 devices | tee "$WORK/devices.txt"
    grep -q "^$LOCATION " "$WORK/devices.txt" || { echo "phone 1 is not listed" >&2; exit 1; }
    grep -q "^$LOCATION2 .*download mode" "$WORK/devices.txt" ||
        { echo "phone 2 is not listed as a phone in download mode" >&2; exit 1; }
}

# Runs kitectl as a user would on a terminal (statuses and a progress bar, its log in a file).
kitectl_run() { # kitectl_run <output file> <args...>
    local out=$1; shift
    echo "\$ kitectl $*"
    local status=0
    "$KITECTL" --log "$WORK/kitectl.log" "$@" | tee "$out" || status=${PIPESTATUS[0]}
    return "$status"
}

upgrade_phone() {
    say "Upgrading phone 1 (kitectl upgrade)"
    local status=0
    kitectl_run "$WORK/upgrade.txt" --yes --settle 6 --location "$LOCATION" upgrade || status=$?
    # 0: flashed, back, and reporting the new version (3: not back in time, 4: old version).
    [ "$status" -eq 0 ] || { echo "kitectl upgrade ended with $status; see $WORK" >&2; exit 1; }
    NEW_VERSION=$(sed -n 's/^Upgraded: the phone reports \(.*\)\.$/\1/p' "$WORK/upgrade.txt")
}

repair_phone() {
    say "Repairing phone 2, which is in download mode (kitectl repair)"
    local status=0
    kitectl_run "$WORK/repair.txt" --yes --allow-erase --settle 6 --location "$LOCATION2" repair || status=$?
    [ "$status" -eq 0 ] || { echo "kitectl repair ended with $status; see $WORK" >&2; exit 1; }
}

check_reports() {
    say "What the server received"
    curl -s "$CONTROL_URL/logs" >"$WORK/logs.json"
    jq -r '.[] | .fields | "  result report: \(.LOG_DEVICE_MODEL_NAME) \(.LOG_CURRENT_VERSION) -> \(.LOG_LATEST_VERSION), mode \(.LOG_UPGRADE_MODE), result code \(.LOG_RESULT_CODE)"' \
        "$WORK/logs.json" || true
    [ "$(jq '[.[] | select(.fields.LOG_RESULT_CODE == "1")] | length' "$WORK/logs.json")" -ge 2 ] ||
        { echo "the server did not receive two success reports" >&2; exit 1; }
}

summary() {
    say "Done"
    printf '%-28s %s\n' "Phone 1" "$MODEL, IMEI $IMEI, location $LOCATION" \
        "Firmware before" "$OLD_VERSION" "Firmware now (read back)" "$NEW_VERSION" \
        "Phone 2" "$MODEL in download mode at $LOCATION2, repaired with the factory image"
    echo "The temporary home stays for a look (kitectl's log: $WORK/kitectl.log); remove it with:"
    echo "  rm -rf $WORK"
    echo "The simulators are being stopped now."
}

trap stop_simulators EXIT
check_build
make_sandbox
start_server
start_phones
list_phones
slow_down_downloads
upgrade_phone
repair_phone
check_reports
summary
