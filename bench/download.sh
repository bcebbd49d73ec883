#!/usr/bin/env bash
# Download benchmark:  bench/download.sh <build dir> [size in MiB, default 1024]
# Fetches the same package from velasim with the server plugin VELASRV (through velactl: inform,
# init, the download itself and its check against "binary_crc") and with curl, in one run. Each
# round runs both sides back to back (which one goes first alternates), and the ratio of the
# round is curl's time over the plugin's; the median of those paired ratios is the result, so a
# burst of other work on the machine spoils one pair rather than one side. ROUNDS=n sets the
# number of rounds (default 5). The median times and the largest peak memory (maximum resident
# set size) of each side are shown too; a second, smaller package shows that the plugin's peak
# memory does not grow with the file.
set -euo pipefail
source "$(dirname "$0")/lib/paired.sh"
source "$(dirname "$0")/lib/sims.sh"

BUILD=$(cd "${1:?usage: bench/download.sh <build dir> [MiB]}" && pwd)
MIB=${2:-1024}
SMALL_MIB=64
VELASIM="$BUILD/bin/velasim"
VELACTL="$BUILD/bin/velactl"
WORK=""
trap bench_cleanup EXIT

check_tools() {
    for program in "$VELASIM" "$VELACTL" /usr/bin/time curl awk; do
        command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
    done
}

make_catalog() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/brx-bench-XXXXXX")
    local big=$((MIB * 1048576)) small=$((SMALL_MIB * 1048576))
    cat >"$WORK/catalog.json" <<JSON
{"models": [{"name": "BRX-BENCH", "regions": []}, {"name": "BRX-SMALL", "regions": []}],
 "packages": [
   {"model": "BRX-BENCH", "image": "home", "content": "sparse", "size": $big,
    "version": "BENCHXXU2/BENCHBRX2/BENCHXXU2/BENCHXXU2"},
   {"model": "BRX-SMALL", "image": "home", "content": "sparse", "size": $small,
    "version": "SMALLXXU2/SMALLBRX2/SMALLXXU2/SMALLXXU2"}]}
JSON
}

start_server() {
    launch_velasim "$VELASIM"
    HTTP_URL=$(printf '%s' "$SIM_LINE" | grep -o '"http":"[^"]*"' | cut -d'"' -f4)
}

# A home of its own for each run, on the development set: one plain-HTTP request for the whole
# file (up to 2 GiB), the same request curl makes.
sandbox() {
    export HOME="$WORK/home-$1" XDG_CONFIG_HOME="$WORK/home-$1/.config"
    export XDG_DATA_HOME="$WORK/home-$1/.local/share"
    mkdir -p "$XDG_DATA_HOME/BRXSoftwareUpdate"
    touch "$XDG_DATA_HOME/BRXSoftwareUpdate/.developmentServerFlag"
    export BRX_SERVER_BASE_URL="$HTTP_URL"
}

# run_timed <label> <command...>: wall seconds and peak kilobytes into TIME_S and RSS_KB.
run_timed() {
    local label=$1; shift
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -v -o "$WORK/$label.time" "$@" >"$WORK/$label.out" 2>"$WORK/$label.err" ||
        { echo "$label failed:" >&2; tail -5 "$WORK/$label.err" "$WORK/$label.out" >&2; exit 1; }
    end=$(date +%s.%N)
    TIME_S=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    RSS_KB=$(grep "Maximum resident set size" "$WORK/$label.time" | awk '{print $NF}')
}

plugin_download() { # <label> <model> <version>
    sandbox "$1"
    run_timed "$1" "$VELACTL" srv download LocationId=1A "ModelName=$2" \
        "Version=$3" BuyerCode=BRX LocalCode=BRX IMEI=
    grep -q '"tag":81' "$WORK/$1.out" || { echo "no download success" >&2; exit 1; }
    # The inform result carried a checksum, so the success above came after the check.
    grep -q '"binary_crc":"[0-9]' "$WORK/$1.out" || { echo "no binary_crc to check" >&2; exit 1; }
    rm -rf "$WORK/home-$1"
}

curl_download() { # <label> <binary name>
    run_timed "$1" curl -sS --fail -o "$WORK/curl.bin" -H "X-SInitial-key: tamber" \
        "$HTTP_URL/ZUV_DownloadBinary.do?file=$2"
    rm -f "$WORK/curl.bin"
}

mbps() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.1f", n / 1048576 / t }'; }

check_tools
make_catalog
start_server
V="BENCHXXU1/BENCHBRX1/BENCHXXU1/BENCHXXU1"
NAME="BRX-BENCH_HOME_BENCHXXU2.7z.enc4"
BYTES=$((MIB * 1048576))

ROUNDS=${ROUNDS:-5}
curl_download curl-warmup "$NAME"  # the server's file into the page cache
plugin_side() { plugin_download plugin BRX-BENCH "$V"; }
curl_side() { curl_download curl "$NAME"; }
paired_rounds "$ROUNDS" plugin_side curl_side throughput
plugin_download plugin-small BRX-SMALL "SMALLXXU1/SMALLBRX1/SMALLXXU1/SMALLXXU1"; S_RSS=$RSS_KB

echo "package: $MIB MiB from velasim over http on 127.0.0.1, $ROUNDS paired rounds"
printf 'VELASRV (velactl, CRC-32 checked): median %6.2f s  %8s MiB/s  peak RSS %7d KiB\n' "$OURS_TIME" "$(mbps $BYTES $OURS_TIME)" "$OURS_RSS"
printf 'curl:                              median %6.2f s  %8s MiB/s  peak RSS %7d KiB\n' "$THEIRS_TIME" "$(mbps $BYTES $THEIRS_TIME)" "$THEIRS_RSS"
printf 'paired ratios curl/VELASRV:%s\n' "$RATIOS"
printf 'download ratio VELASRV/curl (median of paired ratios, throughput): %.3f (goal >= 1.0)\n' "$RATIO"
printf 'VELASRV peak RSS for a %d MiB package: %d KiB (flat memory: about the same as above)\n' \
    "$SMALL_MIB" "$S_RSS"
