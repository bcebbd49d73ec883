#!/usr/bin/env bash
# The end-to-end demonstration on the simulators, run by `./run demo` as
#   tools/demo.sh <build dir>
# A phone (phonesim) and the firmware server (velasim) are started in a temporary folder; then, with
# the plugins loaded by velactl from the staged installation: the phone is listed and asked who it
# is over AT, the server plugin VELASRV informs and downloads its newest firmware, the device plugin
# VELADEV decrypts and unpacks the package, switches the phone into download mode and flashes it,
# the phone reboots and tells its new version over AT. Nothing of the user's is touched: the plugins
# work in a temporary home folder, the simulators listen on 127.0.0.1 and on pseudo-terminals only
# and are stopped when the script ends.
set -euo pipefail

BUILD=$(cd "${1:?usage: tools/demo.sh <build dir>}" && pwd)
VELASIM="$BUILD/bin/velasim"
PHONESIM="$BUILD/bin/phonesim"
VELACTL="$BUILD/bin/velactl"
WORK=""
SIM_PID=""
PHONE_PID=""

# The phone of the demonstration: a model the server simulator's built-in catalog knows, on the
# firmware version it offers an upgrade from.
MODEL=BRX-B200
OLD_VERSION=B200XXU1AAA1/B200BRX1AAA1/B200XXU1AAA1/B200XXU1AAA1
IMEI=356789012345678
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
    for program in "$VELASIM" "$PHONESIM" "$VELACTL"; do
        [ -x "$program" ] || { echo "missing $program: build first (./run build)" >&2; exit 1; }
    done
    for bundle in VELASRV VELADEV; do
        [ -d "$BUILD/stage/Brellix Software Update/$bundle.bundle" ] ||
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

start_phone() {
    say "Starting the phone simulator with one $MODEL on $OLD_VERSION"
    cat >"$WORK/phones.json" <<JSON
{"phones": [{"id": "phone1", "model": "$MODEL", "imei": "$IMEI", "salesCode": "$SALES",
             "productCode": "$MODEL-ZKA$SALES",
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
    echo "The phone's USB tree is $BRX_SYSFS_ROOT, its modem port $(jq -r '.phones[0].callout' <<<"$line")"
    PHONE=(LocationId="$LOCATION" ModelName="$MODEL" Version="$OLD_VERSION"
           BuyerCode="$SALES" LocalCode="$SALES" IMEI="$IMEI" FactoryBinary=false)
}

list_phone() {
    say "Phones on the USB bus (velactl devices)"
    "$VELACTL" devices | tee "$WORK/devices.jsonl"
    grep -q "\"location\":\"$LOCATION\"" "$WORK/devices.jsonl" ||
        { echo "the phone is not listed" >&2; exit 1; }
}

# The phone's identity over AT; prints it and sets VER.
read_identity() {
    "$VELACTL" identity "$LOCATION" >"$WORK/identity.json" 2>>"$WORK/velactl.log" ||
        { cat "$WORK/identity.json"; exit 1; }
    jq -c '{MN, IMEI, VER, OMCCODE}' "$WORK/identity.json"
    VER=$(jq -r .VER "$WORK/identity.json")
}

slow_down_downloads() {
    # The packages are small; a modest throttle lets the progress bar be seen.
    curl -s -o /dev/null -X POST "$CONTROL_URL/fault" -H 'Content-Type: application/json' \
        -d '{"path":"*","fault":"throttle","bytes_per_second":400000,"times":-1}'
    echo "Downloads from the simulator are throttled to 400 KB/s for this demonstration."
}

inform() {
    say "Asking the server for the phone's newest firmware (velactl srv request-info)"
    echo "\$ velactl srv request-info ${PHONE[*]}"
    "$VELACTL" srv request-info "${PHONE[@]}" 2>>"$WORK/velactl.log" | tee "$WORK/inform.jsonl"
    # The inform result (value2 of event 65) goes back to the device plugin as "BinaryInfo".
    jq -c 'select(.tag == 65) | .value2' "$WORK/inform.jsonl" >"$WORK/binary-info.json"
    [ -s "$WORK/binary-info.json" ] || { echo "no inform result; see $WORK" >&2; exit 1; }
    NEW_VERSION=$(jq -r .latest_fw_version "$WORK/binary-info.json")
    echo "Newest firmware: $NEW_VERSION"
}

download() {
    say "Downloading the firmware package with a progress bar (velactl srv download --progress)"
    echo "velactl asks for the information again in its own process, then runs the init"
    echo "transaction and the ranged, signed download."
    "$VELACTL" srv download --progress "${PHONE[@]}" 2>&1 >"$WORK/download.jsonl" |
        grep -v '^20[0-9][0-9]-' || true
    cat "$WORK/download.jsonl"
    FILE=$(jq -r 'select(.tag == 81) | .value2' "$WORK/download.jsonl")
    [ -n "$FILE" ] && [ -f "$FILE" ] || { echo "the download did not succeed; see $WORK" >&2; exit 1; }
}

flash() {
    say "Decrypting, unpacking, switching to download mode and flashing (velactl dev upload --progress)"
    if [ "$MTP_SERIAL" = true ]; then
        echo "VELADEV asks its host (velactl) to switch the phone; velactl sends AT+VELA? on the"
        echo "phone's modem port. VELADEV waits for the download-mode port and flashes the images."
    else
        echo "VELADEV sends ATZ three times and then AT+VELA? on the phone's modem port, waits for"
        echo "the download-mode port and has the flashing engine write the images."
    fi
    "$VELACTL" dev upload --progress --log "$WORK/veladev.log" LocationId="$LOCATION" \
        ModelName="$MODEL" Version="$NEW_VERSION" FilePath="$FILE" FactoryBinary=false \
        RepairMode=false MTPSerial="$MTP_SERIAL" BinaryInfo=@"$WORK/binary-info.json" 2>&1 >"$WORK/upload.jsonl" || true
    cat "$WORK/upload.jsonl"
    grep -q '"tag":16' "$WORK/upload.jsonl" || { echo "the flash did not succeed; see $WORK" >&2; exit 1; }
    # The package unpacks beside the download, into the file's name without its two extensions.
    UNPACKED="${FILE%.*}"
    UNPACKED="${UNPACKED%.*}"
    FLASHED=$(find "$UNPACKED" -maxdepth 1 -type f -name '*.tar.md5' -printf '%s\n' |
        awk '{ s += $1 } END { print s + 0 }')
}

wait_reboot() {
    say "Waiting for the phone to reboot and come back in normal mode"
    for _ in $(seq 1 100); do
        if "$VELACTL" devices | grep -q "\"location\":\"$LOCATION\""; then
            "$VELACTL" devices
            return
        fi
        sleep 0.2
    done
    echo "the phone did not come back" >&2
    exit 1
}

summary() {
    say "Done"
    printf '%-28s %s\n' "Phone" "$MODEL, IMEI $IMEI, location $LOCATION" \
        "Firmware before" "$OLD_VERSION" "Firmware now (read over AT)" "$VER" \
        "Package" "$FILE ($(stat -c %s "$FILE") bytes)"
    echo
    echo "1. velactl devices found the phone in the phonesim USB tree; velactl identity read its"
    echo "   identity with ATZ/AT+DEVCONINFO on its modem port."
    echo "2. VELASRV asked velasim for a nonce, signed it, sent the inform document (newest version,"
    echo "   file name, member names, logic values), ran the init transaction and fetched the"
    echo "   encrypted package with ranged, signed requests into the model's download folder."
    echo "3. VELADEV decrypted the package (AES-128 under the key from the inform result), unpacked"
    echo "   it with 7za beside the download, switched the phone into download mode with AT"
    echo "   commands and had the flashing engine write the images ($FLASHED bytes, unpacked in"
    echo "   $UNPACKED); the phone rebooted."
    echo "4. The phone came back in normal mode and answered AT+DEVCONINFO with the new version."
    echo "The temporary home stays for a look; remove it with: rm -rf $WORK"
    echo "The simulators are being stopped now."
}

trap stop_simulators EXIT
check_build
make_sandbox
start_server
start_phone
list_phone
say "Reading the phone's identity over AT (velactl identity $LOCATION)"
read_identity
OLD_READ=$VER
[ "$OLD_READ" = "$OLD_VERSION" ] || { echo "unexpected version $OLD_READ" >&2; exit 1; }
slow_down_downloads
inform
download
flash
wait_reboot
say "Reading the phone's identity again (velactl identity $LOCATION)"
read_identity
[ "$VER" = "$NEW_VERSION" ] || { echo "the phone reports $VER, not $NEW_VERSION" >&2; exit 1; }
summary
