#!/usr/bin/env bash
# tools/install-user.sh into a scratch home folder: the applications and bundles are installed,
# the desktop entry starts the installed program and passes the desktop-entry validator, and a
# second install replaces the programs without touching the user's data or leaving copies behind.
set -euo pipefail
BUILD=${1:?usage: install_user_test.sh <build dir>}
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/brx-install-XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
export HOME="$SCRATCH/home" XDG_DATA_HOME="$SCRATCH/home/.local/share"
DEST="$HOME/Brellix Software Update"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$(dirname "$0")/../install-user.sh" "$BUILD" >/dev/null
for item in Kite.app VELASRV.bundle VELADEV.bundle; do
    [ -d "$DEST/$item" ] || fail "$item not installed"
done
for item in Wren.app; do
    [ -d "$DEST/$item" ] || fail "$item not installed"
done
entries=$(ls "$XDG_DATA_HOME"/applications/*.desktop)
[ "$(echo "$entries" | wc -l)" -eq 2 ] || fail "expected Kite's and Wren's desktop entries, found: $entries"
kite_program=
for entry in $entries; do
    exec_line=$(sed -n 's/^Exec=//p' "$entry")
    program=$(eval "printf '%s' $exec_line")
    [ -x "$program" ] || fail "the entry's program $program is not an installed executable"
    case "$program" in "$DEST"/*) ;; *) fail "the entry starts $program, outside $DEST" ;; esac
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -f "$XDG_DATA_HOME/icons/hicolor/scalable/apps/$icon.svg" ] || fail "icon $icon not installed"
    [ "$(basename "$entry" .desktop)" = "$icon" ] || fail "entry and icon are not both named after the bundle id"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$entry" || fail "the desktop entry $entry does not validate"
    fi
    case "$program" in */Kite.app/*) kite_program=$program ;; esac
done
[ -n "$kite_program" ] || fail "no desktop entry starts Kite"
# The installed program runs and says so (offscreen, it only prints its help).
QT_QPA_PLATFORM=offscreen "$kite_program" --help | grep -q -- "--bundles" || fail "the installed program does not start"

# A second install keeps the user's data and leaves no half-copies.
mkdir -p "$DEST/Backup/20260101T000000"
echo data >"$DEST/Backup/20260101T000000/contacts.vcf"
touch "$DEST/Kite.app/stale-file"
"$(dirname "$0")/../install-user.sh" "$BUILD" >/dev/null
[ "$(cat "$DEST/Backup/20260101T000000/contacts.vcf")" = data ] || fail "the user's backup was touched"
[ ! -e "$DEST/Kite.app/stale-file" ] || fail "the old Kite.app was not replaced"
leftovers=$(find "$DEST" -maxdepth 1 -name '.*.new' -o -maxdepth 1 -name '.*.old')
[ -z "$leftovers" ] || fail "half-copies left: $leftovers"
echo "install-user: ok"
