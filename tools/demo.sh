#!/usr/bin/env bash
# The end-to-end demonstration on the simulators, run by `./run demo` as
#   tools/demo.sh <build dir>
# Until the full assistant exists it shows a real firmware inform and download through the server
# plugin VELASRV (loaded by velactl from the staged installation) from the firmware server
# simulator velasim, with a progress bar in the terminal. Nothing of the user's is touched: the
# plugin works in a temporary home folder, and the simulator listens on 127.0.0.1 only and is
# stopped when the script ends.
set -euo pipefail

BUILD=$(cd "${1:?usage: tools/demo.sh <build dir>}" && pwd)
VELASIM="$BUILD/bin/velasim"
VELACTL="$BUILD/bin/velactl"
WORK=""
SIM_PID=""

# The phone of the demonstration: a model the simulator's built-in catalog knows, on the firmware
# version it offers an upgrade from.
PHONE=(LocationId=14200000 ModelName=BRX-B200
       Version=B200XXU1AAA1/B200BRX1AAA1/B200XXU1AAA1/B200XXU1AAA1
       BuyerCode=BRX LocalCode=BRX IMEI=356789012345678 FactoryBinary=false)

say() { printf '\n== %s\n' "$*"; }

stop_server() {
    if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    SIM_PID=""
}

check_build() {
    for program in "$VELASIM" "$VELACTL"; do
        [ -x "$program" ] || { echo "missing $program: build first (./run build)" >&2; exit 1; }
    done
    [ -d "$BUILD/stage/Brellix Software Update/VELASRV.bundle" ] ||
        { echo "the server plugin is not staged in $BUILD/stage" >&2; exit 1; }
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

slow_down_downloads() {
    # The packages are small; a throttle of 100 KB/s lets the progress bar be seen.
    curl -s -o /dev/null -X POST "$CONTROL_URL/fault" -H 'Content-Type: application/json' \
        -d '{"path":"*","fault":"throttle","bytes_per_second":100000,"times":-1}'
    echo "Downloads from the simulator are throttled to 100 KB/s for this demonstration."
}

inform() {
    say "Asking the server for the phone's newest firmware (velactl srv request-info)"
    echo "\$ velactl srv request-info ${PHONE[*]}"
    "$VELACTL" srv request-info "${PHONE[@]}" 2>>"$WORK/velactl.log"
}

download() {
    say "Downloading the firmware package with a progress bar (velactl srv download --progress)"
    echo "velactl asks for the information again in its own process, then runs the init"
    echo "transaction and the ranged, signed download."
    "$VELACTL" srv download --progress "${PHONE[@]}" 2>&1 >"$WORK/download.jsonl" |
        grep -v '^20[0-9][0-9]-' || true
    cat "$WORK/download.jsonl"
    FILE=$(grep -o '"name":"VELASERVER_DOWNLOAD_SUCCESS".*"value2":"[^"]*"' "$WORK/download.jsonl" |
        sed 's/.*"value2":"\([^"]*\)"/\1/' || true)
    [ -n "$FILE" ] || { echo "the download did not succeed; see $WORK" >&2; exit 1; }
}

summary() {
    say "Done"
    echo "The plugin asked velasim for a nonce, signed it, sent the inform document, ran the"
    echo "init transaction and fetched the encrypted package into the model's download folder:"
    echo "  $FILE ($(stat -c %s "$FILE") bytes)"
    echo "The temporary home stays for a look; remove it with: rm -rf $WORK"
    echo "The simulator is being stopped now."
}

trap stop_server EXIT
check_build
make_sandbox
start_server
slow_down_downloads
inform
download
summary
