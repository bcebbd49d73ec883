#!/usr/bin/env bash
# Firmware unpacking:  bench/dev_unpack.sh <build dir> [size in MiB, default 128]
# Unpacks the same 7-Zip package (a home image, LZMA2) through the device plugin's unpack step
# (bench_dev_unpack: the listing and its check, extraction into a folder of the plugin's own, the
# check for links, the move into place) and with a bare `7za x` into a new folder, in one run.
# The plugin aims at no more than 1.05 of the bare archiver's time. Each round runs both sides back
# to back (which one goes first alternates), and the ratio of the round is the plugin's time over
# 7za's; the median of those paired ratios is the result, so a burst of other work on the machine
# spoils one pair rather than one side. ROUNDS=n sets the number of rounds (default 5).
set -euo pipefail
source "$(dirname "$0")/lib/paired.sh"

BUILD=$(cd "${1:?usage: bench/dev_unpack.sh <build dir> [MiB]}" && pwd)
MIB=${2:-128}
ROUNDS=${ROUNDS:-5}
BIN="$BUILD/bin/bench_dev_unpack"
for program in "$BIN" 7za /usr/bin/time awk cmp base64; do
    command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/brx-unpack-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# A home image that compresses somewhat, as firmware images do, and a few small files beside it.
mkdir -p "$WORK/src"
head -c $((MIB * 1048576 * 3 / 4)) /dev/urandom | base64 -w 0 >"$WORK/src/HOME_A100.tar.md5"
for name in README.txt notes.txt; do echo "$name" >"$WORK/src/$name"; done
(cd "$WORK/src" && 7za a -mx=1 "$WORK/pkg.7z" . >/dev/null)

plugin_side() {
    run_timed plugin "$BIN" "$WORK/pkg.7z" "$WORK/plugin-out"
    [ -n "${CHECKED:-}" ] || { cmp -s "$WORK/src/HOME_A100.tar.md5" "$WORK/plugin-out/HOME_A100.tar.md5" ||
        { echo "the plugin's unpacked image differs" >&2; exit 1; }; CHECKED=1; }
    rm -rf "$WORK/plugin-out"
}

bare_side() {
    run_timed 7za 7za x "$WORK/pkg.7z" "-o$WORK/7za-out" -y
    rm -rf "$WORK/7za-out"
}


# One unmeasured run of each side: the archive into the page cache.
plugin_side
bare_side
paired_rounds "$ROUNDS" plugin_side bare_side time

echo "package: $(du -m "$WORK/pkg.7z" | cut -f1) MiB 7z (LZMA2) holding a $MIB MiB image, $ROUNDS paired rounds"
printf 'VELADEV unpack (list, check, extract, move): median %7.3f s  peak RSS %7d KiB\n' "$OURS_TIME" "$OURS_RSS"
printf '7za x (bare):                                median %7.3f s  peak RSS %7d KiB\n' "$THEIRS_TIME" "$THEIRS_RSS"
printf 'paired ratios VELADEV/7za:%s\n' "$RATIOS"
printf 'unpack time ratio VELADEV/7za (median of paired ratios): %.3f (goal <= 1.05)\n' "$RATIO"
