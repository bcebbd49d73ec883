# The simulators for the demonstration and for a look at Kite's window, sourced by
# tools/demo.sh and tools/kite-look.sh with BUILD set to the build folder:
#   make_sandbox       a temporary home folder (nothing of the user's is touched)
#   start_server       velasim on free ports of 127.0.0.1 (BRX_SERVER_BASE_URL, BRX_CA_FILE)
#   start_phones       phonesim with phone 1 on old firmware and phone 2 in download mode
#   slow_down_downloads  a throttle so that the progress can be seen
#   stop_simulators    stops both (the callers trap it on EXIT)
VELASIM="$BUILD/bin/velasim"
PHONESIM="$BUILD/bin/phonesim"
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

