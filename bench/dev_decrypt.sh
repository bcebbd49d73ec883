#!/usr/bin/env bash
# Firmware decryption:  bench/dev_decrypt.sh <build dir> [size in MiB, default 1024]
# Decrypts the same package with the device plugin's streaming decryption (bench_dev_decrypt, the
# code the upload runs) and copies it with a plain `cat` into the same folder, in one run. A copy
# reads and writes the same bytes without any work on them, so it is the floor: the plugin aims at
# 0.9 of its throughput. Each round runs both sides back to back (which one goes first
# alternates), and the ratio of the round is the copy's time over the plugin's; the median of
# those paired ratios is the result, so a burst of other work on the machine spoils one pair
# rather than one side. ROUNDS=n sets the number of rounds (default 5). The median times, the
# peak memory (maximum resident set size) of each side and a check that the plugin's output is
# the plain package are shown too.
set -euo pipefail
source "$(dirname "$0")/lib/paired.sh"

BUILD=$(cd "${1:?usage: bench/dev_decrypt.sh <build dir> [MiB]}" && pwd)
MIB=${2:-1024}
ROUNDS=${ROUNDS:-5}
BIN="$BUILD/bin/bench_dev_decrypt"
for program in "$BIN" /usr/bin/time openssl awk cmp; do
    command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/brx-decrypt-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

KEYTEXT="IJM:VL-100:V1.0/V1.0/V1.0/V1.0"
KEYHEX=$(printf %s "$KEYTEXT" | openssl md5 -r | cut -d' ' -f1)
head -c $((MIB * 1048576)) /dev/urandom >"$WORK/plain"
openssl enc -e -aes-128-ecb -nopad -K "$KEYHEX" -in "$WORK/plain" -out "$WORK/pkg.enc"

plugin_side() {
    run_timed plugin "$BIN" "$WORK/pkg.enc" "$WORK/out.dec" "$KEYTEXT"
    [ -n "${CHECKED:-}" ] || { cmp -s "$WORK/plain" "$WORK/out.dec" ||
        { echo "the plugin's output differs from the plain package" >&2; exit 1; }; CHECKED=1; }
    rm -f "$WORK/out.dec"
}

copy_side() {
    run_timed copy sh -c 'exec cat "$1" >"$2"' sh "$WORK/pkg.enc" "$WORK/out.cat"
    rm -f "$WORK/out.cat"
}

mbps() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.0f", n / t }'; }

# One unmeasured run of each side: the package into the page cache, and the memory both sides
# write into is in use once before the first measured round.
plugin_side
copy_side
paired_rounds "$ROUNDS" plugin_side copy_side throughput

echo "package: $MIB MiB (AES-128-ECB), $ROUNDS paired rounds; output identical to the plain package"
printf 'VELADEV decryption: median %7.3f s  %6s MiB/s  peak RSS %7d KiB\n' "$OURS_TIME" "$(mbps $MIB $OURS_TIME)" "$OURS_RSS"
printf 'cat (plain copy):   median %7.3f s  %6s MiB/s  peak RSS %7d KiB\n' "$THEIRS_TIME" "$(mbps $MIB $THEIRS_TIME)" "$THEIRS_RSS"
printf 'paired ratios cat/VELADEV:%s\n' "$RATIOS"
printf 'decryption ratio VELADEV/cat (median of paired ratios, throughput): %.3f (goal >= 0.9)\n' "$RATIO"
