#!/usr/bin/env bash
# Backup and restore:  bench/backup.sh <build dir> [MiB of phone data, default 1024]
# Puts one large file (7/8 of the data, in Movies) and about 3,000 small ones (the rest, in
# Documents) on a phonesim phone, then backs each category up and restores it through
# `velactl dock` over the phone's MTP socket, and copies the same files with a plain `cp -r`
# between two folders in the same run (followed by `sync`, as the backup ends on the disk too).
# Prints for each of the four transfers our time, the copy's, the ratio copy/ours (goal: at least
# 0.5 for the large file, 0.1 for the small files), velactl's peak memory (maximum resident set
# size from /usr/bin/time -v) and the largest gap between two progress lines. Checks that every
# restored byte is the phone's. KEEP=1 keeps the work folder. Never a timed assertion.
set -euo pipefail
source "$(dirname "$0")/lib/paired.sh"

BUILD=$(cd "${1:?usage: bench/backup.sh <build dir> [MiB]}" && pwd)
MIB=${2:-1024}
PHONESIM="$BUILD/bin/phonesim"
VELACTL="$BUILD/bin/velactl"
for program in "$PHONESIM" "$VELACTL" /usr/bin/time jq awk split cmp; do
    command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/brx-backup-XXXXXX")
source "$(dirname "$0")/lib/sims.sh"
trap bench_cleanup EXIT

cat >"$WORK/phones.json" <<JSON
{"phones": [{"id": "p1", "answerDelayMs": 5, "userData": false}]}
JSON
launch_phonesim "$PHONESIM"
export BRX_SYSFS_ROOT="$SYSFS" BRX_DEV_ROOT="$DEV"
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/.local/share" XDG_CONFIG_HOME="$WORK/home/.config"
mkdir -p "$XDG_DATA_HOME"
STORAGE="$WORK/phones/phones/p1/storage/Phone"

# The user's data: one large file and ~3,000 small ones.
LARGE_MIB=$((MIB * 7 / 8))
SMALL_BYTES=$(((MIB - LARGE_MIB) * 1048576))
SMALL_EACH=$((SMALL_BYTES / 3000))
mkdir -p "$STORAGE/Movies" "$STORAGE/Documents/small"
head -c "$((LARGE_MIB * 1048576))" /dev/urandom >"$STORAGE/Movies/large.mp4"
head -c "$SMALL_BYTES" /dev/urandom | (cd "$STORAGE/Documents/small" && split -b "$SMALL_EACH" -a 4 -d - note_)
SMALL_COUNT=$(find "$STORAGE/Documents" -type f | wc -l)

LOC=$("$VELACTL" dock watch --seconds 1 | jq -r 'select(.ConnectState == 1) | .LocationId' | head -1)
[ -n "$LOC" ] || { echo "the phone was not reported" >&2; exit 1; }

# The largest gap between consecutive progress or result lines of a velactl run, in seconds.
progress_gap() {
    grep '^{' "$1" | jq -r 'select(.elapsed != null) | .elapsed' |
        awk 'NR > 1 && $1 - p > g { g = $1 - p } { p = $1 } END { printf "%.2f", g + 0 }'
}

report() {  # label ours_s copy_s rss_kb gap goal
    awk -v l="$1" -v o="$2" -v c="$3" -v r="$4" -v g="$5" -v goal="$6" 'BEGIN {
        printf "%-22s dock %8.2f s   cp %8.2f s   ratio %.3f (goal >= %s)   peak %6.1f MiB   progress gap %s s\n",
            l, o, c, c / o, goal, r / 1024, g }'
}

dock_run() {  # label args...
    local label=$1; shift
    run_timed "$label" "$VELACTL" dock "$@" --data "$WORK/data"
    grep '^{' "$WORK/$label.log" | jq -e 'select(.completed != null) | .completed' >/dev/null ||
        { echo "$label did not complete" >&2; tail -3 "$WORK/$label.log" >&2; exit 1; }
}

copy_run() {  # label from to
    run_timed "$1" sh -c 'cp -r "$1" "$2" && sync' sh "$2" "$3"
}

echo "phone data: $LARGE_MIB MiB in one file, $SMALL_COUNT small files of $SMALL_EACH bytes"
for kind in large small; do
    if [ "$kind" = large ]; then item=video num=9 folder=Movies goal=0.5; else item=documents num=10 folder=Documents goal=0.1; fi
    # Backup: the phone's files into a new folder; the copy: the same files between two folders.
    dock_run "backup_$kind" backup "$LOC" "$WORK/backup_$kind" "$item"
    ours=$TIME_S rss=$RSS_KB gap=$(progress_gap "$WORK/backup_$kind.log")
    copy_run "cp_backup_$kind" "$STORAGE/$folder" "$WORK/cp_backup_$kind"
    report "backup $kind" "$ours" "$TIME_S" "$rss" "$gap" "$goal"
    # Restore: the phone's folder emptied, the backup written back; the copy: the backup's files
    # into another folder.
    rm -rf "$WORK/cp_backup_$kind"
    mv "$STORAGE/$folder" "$WORK/original_$kind"
    mkdir -p "$STORAGE/$folder"
    dock_run "restore_$kind" restore "$LOC" "$WORK/backup_$kind" "$num"
    ours=$TIME_S rss=$RSS_KB gap=$(progress_gap "$WORK/restore_$kind.log")
    copy_run "cp_restore_$kind" "$WORK/backup_$kind/$item" "$WORK/cp_restore_$kind"
    report "restore $kind" "$ours" "$TIME_S" "$rss" "$gap" "$goal"
    diff -r "$WORK/original_$kind" "$STORAGE/$folder" >/dev/null ||
        { echo "restore $kind: the phone's files differ from the originals" >&2; exit 1; }
    rm -rf "$WORK/cp_restore_$kind" "$WORK/original_$kind" "$WORK/backup_$kind"
done
