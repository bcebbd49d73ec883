#!/bin/sh
# Firmware decryption: the device plugin's streaming decryption against openssl on the same 1 GiB
# package, with peak memory from /usr/bin/time -v.   bench/dev_decrypt.sh [build dir] [MiB]
set -eu
BUILD=${1:-${BRX_BUILD_DIR:-$(dirname "$0")/../build}}
MIB=${2:-1024}
BIN="$BUILD/bin/bench_dev_decrypt"
[ -x "$BIN" ] || { echo "build bench_dev_decrypt first"; exit 1; }
DIR=$(mktemp -d "${TMPDIR:-/tmp}/dev_decrypt.XXXXXX")
trap 'rm -rf "$DIR"' EXIT
KEYTEXT="IJM:VL-100:V1.0/V1.0/V1.0/V1.0"
KEYHEX=$(printf %s "$KEYTEXT" | openssl md5 -r | cut -d' ' -f1)
head -c $((MIB * 1024 * 1024)) /dev/urandom > "$DIR/plain"
openssl enc -e -aes-128-ecb -nopad -K "$KEYHEX" -in "$DIR/plain" -out "$DIR/pkg.enc"
cat "$DIR/pkg.enc" > /dev/null  # both runs read from the page cache

run() {  # label, command...
    label=$1; shift
    /usr/bin/time -v "$@" 2> "$DIR/time.txt" > "$DIR/out.txt" || { cat "$DIR/time.txt"; exit 1; }
    wall=$(grep 'Elapsed (wall clock)' "$DIR/time.txt" | awk '{print $NF}')
    rss=$(grep 'Maximum resident' "$DIR/time.txt" | awk '{print $NF}')
    secs=$(echo "$wall" | awk -F: '{ if (NF==3) print $1*3600+$2*60+$3; else print $1*60+$2 }')
    echo "$label: ${secs}s, $(awk -v m="$MIB" -v s="$secs" 'BEGIN{printf "%.0f", m/s}') MiB/s, peak RSS ${rss} KiB"
    echo "$secs" > "$DIR/$label.secs"
}
run openssl openssl enc -d -aes-128-ecb -nopad -K "$KEYHEX" -in "$DIR/pkg.enc" -out "$DIR/openssl.out"
rm -f "$DIR/openssl.out"
run veladev "$BIN" "$DIR/pkg.enc" "$DIR/veladev.out" "$KEYTEXT"
cmp -s "$DIR/plain" "$DIR/veladev.out" && echo "output identical to the plain package" || { echo "OUTPUT DIFFERS"; exit 1; }
awk -v a="$(cat "$DIR/openssl.secs")" -v b="$(cat "$DIR/veladev.secs")" \
    'BEGIN{printf "throughput ratio veladev/openssl: %.2f (aim >= 0.9)\n", a/b}'
