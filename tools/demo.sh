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
VELASIM="$BUILD/bin/velasim"
PHONESIM="$BUILD/bin/phonesim"
VELACTL="$BUILD/bin/velactl"
KITECTL="$BUILD/bin/kitectl"
WORK=""
SIM_PID=""
PHONE_PID=""

# The phone of the demonstration: a model the server simulator's built-in catalog knows, on the
# firmware version it offers an upgrade from.
MODEL=BRX-B200
OLD_VERSION=B200XXU1AAA1/B200BRX1AAA1/B200XXU1AAA1/B200XXU1AAA1
IMEI=356789012345678
IMEI2=356789012345686
SALES=BRX
# BRX_DEMO_MTP_SERIAL=true: the host-assisted switch (velactl sends "AT+VELA?" itself when the plugin
# posts "KITE_CHANGE_VELA") instead of the plugin's own AT mode change.
MTP_SERIAL=${BRX_DEMO_MTP_SERIAL:-false}

say() { printf '\n== %s\n' "$*"; }

stop_process() {
    local pid=$1
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
}

stop_simulators() {
    stop_process "$SIM_PID"
    stop_process "$PHONE_PID"
    SIM_PID=""
    PHONE_PID=""
}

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

make_sandbox() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/brx-demo-XXXXXX")
    export HOME="$WORK/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/BRXSoftwareUpdate"
    say "Temporary home folder: $HOME"
    echo "No server flag file is set there, so the plugin uses its production endpoint set"
    echo "(signed downloads, open-ended ranges)."
}

start_server() {
    say "Starting the firmware server simulator on free ports of 127.0.0.1"
    "$VELASIM" --state-dir "$WORK/velasim" >"$WORK/velasim.out" 2>"$WORK/velasim.log" &
    SIM_PID=$!
    local line=""
    for _ in $(seq 1 600); do
        line=$(head -n 1 "$WORK/velasim.out" 2>/dev/null || true)
        [ -n "$line" ] && break
        kill -0 "$SIM_PID" 2>/dev/null || { cat "$WORK/velasim.log" >&2; exit 1; }
        sleep 0.1
    done
    [ -n "$line" ] || { echo "velasim did not start" >&2; exit 1; }
    field() { printf '%s' "$line" | grep -o "\"$1\":\"[^\"]*\"" | cut -d'"' -f4; }
    HTTPS_URL=$(field https)
    CONTROL_URL=$(field control)
    # Every endpoint of the plugin goes to the simulator, over TLS with the simulator's own
    # certificate authority trusted in addition to the system's.
    export BRX_SERVER_BASE_URL="$HTTPS_URL"
    export BRX_CA_FILE=$(field ca)
    echo "velasim is serving $HTTPS_URL (test certificate authority $BRX_CA_FILE)"
}

start_phones() {
    say "Starting the phone simulator: a $MODEL on $OLD_VERSION, and one in download mode"
    cat >"$WORK/phones.json" <<JSON
{"phones": [{"id": "phone1", "model": "$MODEL", "imei": "$IMEI", "salesCode": "$SALES",
             "productCode": "$MODEL-ZKA$SALES",
             "version": "$OLD_VERSION", "hidVersion": "$OLD_VERSION",
             "modeChangeDelayMs": 1000, "rebootDelayMs": 2000},
            {"id": "phone2", "model": "$MODEL", "imei": "$IMEI2", "salesCode": "$SALES",
             "productCode": "$MODEL-ZKA$SALES", "mode": "download",
             "version": "$OLD_VERSION", "hidVersion": "$OLD_VERSION",
             "modeChangeDelayMs": 1000, "rebootDelayMs": 2000}]}
JSON
    "$PHONESIM" --root "$WORK/phonesim" --config "$WORK/phones.json" --no-stdin \
        >"$WORK/phonesim.out" 2>"$WORK/phonesim.log" &
    PHONE_PID=$!
    local line=""
    for _ in $(seq 1 100); do
        line=$(head -n 1 "$WORK/phonesim.out" 2>/dev/null || true)
        [ -n "$line" ] && break
        kill -0 "$PHONE_PID" 2>/dev/null || { cat "$WORK/phonesim.log" >&2; exit 1; }
        sleep 0.1
    done
    [ -n "$line" ] || { echo "phonesim did not start" >&2; exit 1; }
    export BRX_SYSFS_ROOT=$(jq -r .sysfs <<<"$line")
    export BRX_DEV_ROOT=$(jq -r .dev <<<"$line")
    LOCATION=$(jq -r '.phones[0].location' <<<"$line")
    LOCATION2=$(jq -r '.phones[1].location' <<<"$line")
    echo "The phones' USB tree is $BRX_SYSFS_ROOT; phone 1 at location $LOCATION, phone 2 at $LOCATION2"
}

slow_down_downloads() {
    # The packages are small; a modest throttle lets the progress bar be seen.
    curl -s -o /dev/null -X POST "$CONTROL_URL/fault" -H 'Content-Type: application/json' \
        -d '{"path":"*","fault":"throttle","bytes_per_second":400000,"times":-1}'
    echo "Downloads from the simulator are throttled to 400 KB/s for this demonstration."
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
    kitectl_run "$WORK/repair.txt" --yes --settle 6 --location "$LOCATION2" repair || status=$?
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
