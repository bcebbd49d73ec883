#!/usr/bin/env bash
# Installs the staged applications and bundles for the current user, run by `./run install` as
#   tools/install-user.sh <build dir>
# into "$HOME/Brellix Software Update" (the folder the applications use), with each
# application's desktop entry and icon in the XDG data folders. No root needed.
#
# Each application or bundle is copied beside the installed one first and swapped in only when
# the copy is complete, so an interrupted install leaves the previous one working. The user's
# data in the same folder (backups, downloaded firmware, settings) is not touched.
set -euo pipefail

BUILD=$(cd "${1:?usage: tools/install-user.sh <build dir>}" && pwd)
STAGE="$BUILD/stage/Brellix Software Update"
DEST="$HOME/Brellix Software Update"
DATA="${XDG_DATA_HOME:-$HOME/.local/share}"

[ -d "$STAGE" ] || { echo "nothing staged in $STAGE: build first" >&2; exit 1; }
mkdir -p "$DEST" "$DATA/applications" "$DATA/icons/hicolor/scalable/apps"

for item in "$STAGE"/*.app "$STAGE"/*.bundle; do
    [ -d "$item" ] || continue
    name=$(basename "$item")
    rm -rf "$DEST/.$name.new" "$DEST/.$name.old"
    cp -a "$item" "$DEST/.$name.new"
    [ -e "$DEST/$name" ] && mv "$DEST/$name" "$DEST/.$name.old"
    mv "$DEST/.$name.new" "$DEST/$name"
    rm -rf "$DEST/.$name.old"
    echo "installed $DEST/$name"
done

# Desktop entries: each application's template names its program relative to the bundle.
for template in "$DEST"/*.app/Contents/Resources/*.desktop.in; do
    [ -f "$template" ] || continue
    app=$(dirname "$(dirname "$(dirname "$template")")")
    id=$(basename "$template" .desktop.in)
    sed "s|@APP_DIR@|$app|g" "$template" >"$DATA/applications/$id.desktop.tmp"
    mv "$DATA/applications/$id.desktop.tmp" "$DATA/applications/$id.desktop"
    if [ -f "$app/Contents/Resources/$id.svg" ]; then
        cp "$app/Contents/Resources/$id.svg" "$DATA/icons/hicolor/scalable/apps/$id.svg"
    fi
    echo "desktop entry $DATA/applications/$id.desktop"
done
command -v update-desktop-database >/dev/null && update-desktop-database -q "$DATA/applications" || true
