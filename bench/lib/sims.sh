# Shared by the benchmarks that run velasim and phonesim. Sourced, not run; expects WORK to be the
# run's work folder. The simulators are stopped by bench_cleanup (trap it on EXIT).

SIM_PID=""
PHONES_PID=""

stop_pid() {
    if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
        kill "$1" 2>/dev/null || true
        wait "$1" 2>/dev/null || true
    fi
}

bench_cleanup() {
    stop_pid "$PHONES_PID"
    stop_pid "$SIM_PID"
    if [ -n "${KEEP:-}" ]; then echo "kept $WORK" >&2; else rm -rf "$WORK"; fi
}

# launch_velasim <velasim>: serves $WORK/catalog.json; sets SIM_PID and SIM_LINE (its start-up
# line). velasim builds the packages before that line: large ones take a while.
launch_velasim() {
    SIM_LINE=""
    "$1" --catalog "$WORK/catalog.json" --state-dir "$WORK/velasim" \
        >"$WORK/velasim.out" 2>"$WORK/velasim.log" &
    SIM_PID=$!
    for _ in $(seq 1 9000); do
        SIM_LINE=$(head -n 1 "$WORK/velasim.out" 2>/dev/null || true)
        [ -n "$SIM_LINE" ] && break
        kill -0 "$SIM_PID" 2>/dev/null || { tail -5 "$WORK/velasim.log" >&2; exit 1; }
        sleep 0.1
    done
    [ -n "$SIM_LINE" ] || { echo "velasim did not start" >&2; exit 1; }
}

# The demonstration phone's model and its old and new versions.
MODEL=BRX-B200
OLD=B200XXU1AAA1/B200BRX1AAA1/B200XXU1AAA1/B200XXU1AAA1
NEW=B200XXU9ZZZ9/B200BRX9ZZZ9/B200XXU9ZZZ9/B200XXU9ZZZ9

# write_demo_catalog <home image bytes> [factory image bytes]: $WORK/catalog.json with the model's
# sharing home package from OLD to NEW (four images of that size each) and its factory package.
write_demo_catalog() {
    local factory_size=""
    [ -n "${2:-}" ] && factory_size="\"image_size\": $2, "
    cat >"$WORK/catalog.json" <<JSON
{"models": [{"name": "$MODEL", "model_path": "/firmware/$MODEL/", "regions": ["BRX"]}],
 "packages": [
   {"model": "$MODEL", "image": "home", "sharing": true, "from_versions": ["$OLD"],
    "version": "$NEW", "os_version": "15", "logic_option": "1",
    "logic_value": "Zp4Lq8Rt2Wv6Yx0N", "image_size": $1, "seed": 7},
   {"model": "$MODEL", "image": "factory", "sharing": true, "user_data": true,
    "version": "$NEW", "os_version": "15", "logic_option": "0", $factory_size"seed": 8}]}
JSON
}

# write_demo_phone <model> <version>: $WORK/phones.json with one phone "p1" of that model on
# that version, with short delays.
write_demo_phone() {
    cat >"$WORK/phones.json" <<JSON
{"phones": [{"id": "p1", "model": "$1", "imei": "356789012345678", "salesCode": "BRX",
  "productCode": "$1-ZKABRX", "version": "$2", "hidVersion": "$2",
  "answerDelayMs": 5, "modeChangeDelayMs": 150, "rebootDelayMs": 300}]}
JSON
}

# launch_phonesim <phonesim>: the phones of $WORK/phones.json under $WORK/phones; sets PHONES_PID,
# SYSFS and DEV (the simulated bus for BRX_SYSFS_ROOT and BRX_DEV_ROOT).
launch_phonesim() {
    local line=""
    "$1" --root "$WORK/phones" --config "$WORK/phones.json" --no-stdin \
        >"$WORK/phonesim.out" 2>"$WORK/phonesim.log" &
    PHONES_PID=$!
    for _ in $(seq 1 100); do
        line=$(head -n 1 "$WORK/phonesim.out" 2>/dev/null || true)
        [ -n "$line" ] && break
        sleep 0.1
    done
    [ -n "$line" ] || { echo "phonesim did not start" >&2; exit 1; }
    SYSFS=$(printf '%s' "$line" | jq -r .sysfs)
    DEV=$(printf '%s' "$line" | jq -r .dev)
}
