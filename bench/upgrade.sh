#!/usr/bin/env bash
# Whole upgrade:  bench/upgrade.sh <build dir> [size of the images in MiB, default 1024]
# Upgrades a phonesim phone with a large home package from velasim through `kitectl --json --yes
# upgrade` (phone found, inform, download with its check, decryption, unpacking, flashing over a
# pseudo-terminal, reboot, the phone back with the new version) and adds up, in the same run, the
# floor of every stage on the same bytes:
#   download:   curl of the same package file from the same velasim;
#   decryption: a plain copy (`cat`) of the package file;
#   unpacking:  a bare `7za x` of the decrypted archive;
#   flashing:   the raw pseudo-terminal transfer of the unpacked images (bench_dev_flash --raw).
# The goal is kitectl's whole time no more than 1.2 times that sum. Each round runs both sides
# back to back (which one goes first alternates); the ratio of the round is kitectl's time over
# the sum, and the median of those paired ratios is the result. ROUNDS=n sets the number of rounds
# (default 1: one round moves the package about ten times). KEEP=1 keeps the work folder. Also shown: kitectl's peak memory
# (maximum resident set size) and the largest gap between two consecutive progress lines of its
# output (goal <= 2 s), the bar being the user's sign that the upgrade is alive, and the time of
# each of kitectl's stages read from its log, so a ratio off the goal shows where it comes from,
# and the longest stall of its event loop from the same log.
set -euo pipefail
source "$(dirname "$0")/lib/paired.sh"

BUILD=$(cd "${1:?usage: bench/upgrade.sh <build dir> [MiB]}" && pwd)
MIB=${2:-1024}
ROUNDS=${ROUNDS:-1}
VELASIM="$BUILD/bin/velasim"
PHONESIM="$BUILD/bin/phonesim"
KITECTL="$BUILD/bin/kitectl"
RAWPTY="$BUILD/bin/bench_dev_flash"
for program in "$VELASIM" "$PHONESIM" "$KITECTL" "$RAWPTY" /usr/bin/time curl 7za openssl jq awk; do
    command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/brx-upgrade-XXXXXX")
source "$(dirname "$0")/lib/sims.sh"
trap bench_cleanup EXIT

# The sharing home image of the demonstration phone (four images), each a quarter of the size.
IMAGE=$((MIB * 1048576 / 4))
write_demo_catalog "$IMAGE"

# velasim builds the package before its start-up line: a large one takes a while.
start_velasim() {
    local started
    started=$(date +%s)
    launch_velasim "$VELASIM"
    HTTP_URL=$(printf '%s' "$SIM_LINE" | jq -r .http)
    CONTROL_URL=$(printf '%s' "$SIM_LINE" | jq -r .control)
    PREPARE_S=$(($(date +%s) - started))
    local entry
    entry=$(curl -sS --fail "$CONTROL_URL/catalog" |
        jq -c '[.packages[] | select(.image == "home")][0]')
    BINARY=$(printf '%s' "$entry" | jq -r .binary_name)
    PACKAGE=$(printf '%s' "$entry" | jq -r .file)
    KEYTEXT=$(printf '%s' "$entry" | jq -r .key_text)
    PACKAGE_BYTES=$(stat -c %s "$PACKAGE")
}

# A fresh phone on the old version, and a fresh home for kitectl (no cached package).
start_phone() {
    stop_pid "$PHONES_PID"
    rm -rf "$WORK/phones" "$WORK/home"
    mkdir -p "$WORK/home/.local/share/BRXSoftwareUpdate" "$WORK/home/.config"
    write_demo_phone "$MODEL" "$OLD"
    launch_phonesim "$PHONESIM"
}

# kitectl's lines, each with the wall time it arrived at in front.
stamp_lines() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

kitectl_side() {
    start_phone
    sync
    local start end status
    start=$EPOCHREALTIME
    set +e
    env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" \
        XDG_DATA_HOME="$WORK/home/.local/share" BRX_SERVER_BASE_URL="$HTTP_URL" \
        BRX_SYSFS_ROOT="$SYSFS" BRX_DEV_ROOT="$DEV" \
        /usr/bin/time -v -o "$WORK/kitectl.time" \
        "$KITECTL" --json --yes --settle 1 --verbose upgrade 2>"$WORK/kitectl.err" | stamp_lines >"$WORK/kitectl.out"
    status=${PIPESTATUS[0]}
    set -e
    end=$EPOCHREALTIME
    if [ "$status" -ne 0 ] || ! grep -q '"result":"upgraded"' "$WORK/kitectl.out"; then
        echo "kitectl upgrade failed (exit $status):" >&2
        grep -v '"progress"' "$WORK/kitectl.out" | tail -5 | cut -c1-200 >&2
        tail -5 "$WORK/kitectl.err" >&2
        exit 1
    fi
    grep -q "\"version\":\"$NEW\"" "$WORK/kitectl.out" || { echo "not upgraded to $NEW" >&2; exit 1; }
    TIME_S=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    RSS_KB=$(grep "Maximum resident set size" "$WORK/kitectl.time" | awk '{print $NF}')
    local gap
    gap=$(grep '"event":"progress"' "$WORK/kitectl.out" |
        awk 'NR > 1 && $1 - t > g { g = $1 - t } { t = $1 } END { printf "%.3f", g + 0 }')
    STAGES=$(stage_times)
    STALL=$(grep -o 'longest event loop stall: .*' "$WORK/kitectl.err" | tail -1 || true)
    PROGRESS_LINES=$(grep -c '"event":"progress"' "$WORK/kitectl.out")
    if awk -v a="$gap" -v b="${MAX_GAP:-0}" 'BEGIN { exit !(a > b) }'; then MAX_GAP=$gap; fi
    stop_pid "$PHONES_PID"
    PHONES_PID=""
    rm -rf "$WORK/phones"
}

# kitectl's own stages, from the first of each marker line in its log (copied to its standard
# error with --verbose):
# seconds of download, decryption, unpacking, the phone's switch to download mode and flashing.
stage_times() {
    awk '
        function at(line,  t) { split($2, t, ":"); return t[1] * 3600 + t[2] * 60 + t[3] }
        function mark(name) { if (!(name in m)) m[name] = at($0) }
        /\[downloadPath:/ { mark("get") }
        /VELASERVER_DOWNLOAD_SUCCESS/ { mark("got") }
        />>>>VelaPluginUploadBinary<<<</ { mark("decrypt") }
        /upzip new library/ { mark("unpack") }
        /upzip success/ { mark("unpacked") }
        /LUMO_NOTI_UPDATE_START/ { mark("flash") }
        /LUMO_NOTI_UPDATE_COMPLETED/ { mark("flashed") }
        function d(a, b) { return (a in m && b in m) ? sprintf("%.2f s", m[b] - m[a]) : "?" }
        END {
            printf "download %s, decryption %s, unpacking %s, switch to download mode %s, flashing %s", \
                d("get", "got"), d("decrypt", "unpack"), d("unpack", "unpacked"), \
                d("unpacked", "flash"), d("flash", "flashed")
        }' "$WORK/kitectl.err"
}

# The four floors one after the other; TIME_S is their sum, RSS_KB the largest of them.
floors_side() {
    local sum=0 rss=0
    run_timed download curl -sS --fail -o "$WORK/floor.enc" -H "X-SInitial-key: tamber" \
        "$HTTP_URL/ZUV_DownloadBinary.do?file=$BINARY"
    DOWNLOAD_S=$TIME_S sum=$TIME_S rss=$RSS_KB
    cmp -s "$WORK/floor.enc" "$PACKAGE" || { echo "curl got other bytes" >&2; exit 1; }
    run_timed copy sh -c 'exec cat "$1" >"$2"' sh "$WORK/floor.enc" "$WORK/floor.copy"
    COPY_S=$TIME_S sum=$(awk -v a="$sum" -v b="$TIME_S" 'BEGIN { print a + b }')
    [ "$RSS_KB" -gt "$rss" ] && rss=$RSS_KB
    rm -f "$WORK/floor.enc" "$WORK/floor.copy"
    rm -rf "$WORK/floor.out"
    run_timed unpack 7za x "$WORK/plain.7z" "-o$WORK/floor.out" -y
    UNPACK_S=$TIME_S sum=$(awk -v a="$sum" -v b="$TIME_S" 'BEGIN { print a + b }')
    [ "$RSS_KB" -gt "$rss" ] && rss=$RSS_KB
    IMAGE_BYTES=$(find "$WORK/floor.out" -type f \( -name '*.tar.md5' -o -name '*.pit' \) \
        -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    rm -rf "$WORK/floor.out"
    run_timed raw "$RAWPTY" --raw "$IMAGE_BYTES"
    PTY_S=$(cat "$WORK/raw.log")
    sum=$(awk -v a="$sum" -v b="$PTY_S" 'BEGIN { print a + b }')
    [ "$RSS_KB" -gt "$rss" ] && rss=$RSS_KB
    TIME_S=$sum RSS_KB=$rss
}

start_velasim
# The decrypted archive the unpacking floor starts from (checked to be a whole 7-Zip archive).
KEYHEX=$(printf %s "$KEYTEXT" | openssl md5 -r | cut -d' ' -f1)
openssl enc -d -aes-128-ecb -nopad -K "$KEYHEX" -in "$PACKAGE" -out "$WORK/plain.7z"
7za t "$WORK/plain.7z" >/dev/null || { echo "the package does not decrypt to an archive" >&2; exit 1; }

paired_rounds "$ROUNDS" kitectl_side floors_side time

mib() { awk -v n="$1" 'BEGIN { printf "%.0f", n / 1048576 }'; }
echo "package: $(mib "$PACKAGE_BYTES") MiB (4 images, $(mib "$IMAGE_BYTES") MiB flashed), velasim built it in ${PREPARE_S} s; $ROUNDS paired round(s)"
printf 'kitectl --json --yes --settle 1 upgrade: median %7.2f s  peak RSS %7d KiB\n' "$OURS_TIME" "$OURS_RSS"
printf 'kitectl stages (last run, from its log): %s\n' "$STAGES"
printf 'kitectl %s (last run; bench/stalls.sh lists each stall)\n' "${STALL:-longest event loop stall: not logged}"
printf 'floors (last round):  curl %.2f s + cat %.2f s + 7za x %.2f s + raw pty %.2f s\n' \
    "$DOWNLOAD_S" "$COPY_S" "$UNPACK_S" "$PTY_S"
printf 'sum of floors:                           median %7.2f s\n' "$THEIRS_TIME"
printf 'paired ratios kitectl/floors:%s\n' "$RATIOS"
printf 'upgrade time ratio kitectl/sum of floors (median of paired ratios): %.3f (goal <= 1.2)\n' "$RATIO"
printf 'largest gap between progress lines: %.3f s (goal <= 2 s; %d lines in the last run)\n' \
    "$MAX_GAP" "$PROGRESS_LINES"
