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

# The phones' udev rules need the administrator once. Offered, never required: without them only
# root can open the phones, Kite and Wren say so when a phone is connected, and this step can be
# run again later (BRX_INSTALL_RULES=yes|no answers without asking).
RULES=$(ls "$BUILD"/driver/*.rules 2>/dev/null | head -n 1)
POLICY=$(ls "$BUILD"/driver/*.policy 2>/dev/null | head -n 1)
HELPER="$BUILD/driver/udev-install"
if [ -n "$RULES" ] && [ -n "$POLICY" ] && [ -f "$HELPER" ]; then
    HELPER_PATH=$(sed -n 's|.*<annotate key="org.freedesktop.policykit.exec.path">\(.*\)</annotate>.*|\1|p' "$POLICY")
    if [ -f "/etc/udev/rules.d/$(basename "$RULES")" ] && cmp -s "$RULES" "/etc/udev/rules.d/$(basename "$RULES")" &&
        cmp -s "$HELPER" "$HELPER_PATH"; then
        echo "the phones' udev rules are installed already"
        exit 0
    fi
    cat <<TEXT

The phones' udev rules let you (not only root) reach your phone over USB and keep the modem
manager away from it. Installing them needs the administrator once (sudo). It puts:
  $(basename "$RULES") into /etc/udev/rules.d,
  the rules helper into $HELPER_PATH (root's; it writes the rules it carries, when Wren asks),
  its polkit action into /usr/share/polkit-1/actions.
Without them, Kite and kitectl cannot open a connected phone as your user.
TEXT
    answer=${BRX_INSTALL_RULES:-}
    if [ -z "$answer" ] && [ -t 0 ]; then
        read -r -p "Install the rules now? [y/N] " answer || answer=no
    fi
    case "$answer" in
        y|Y|yes)
            sudo=""
            [ "$(id -u)" -ne 0 ] && sudo="sudo"
            $sudo install -D -o root -g root -m 0755 "$HELPER" "$HELPER_PATH"
            $sudo install -D -o root -g root -m 0644 "$POLICY" "/usr/share/polkit-1/actions/$(basename "$POLICY")"
            # The installed helper writes the rules it carries, exactly as for Wren's requests.
            $sudo "$HELPER_PATH" \
                >/dev/null && echo "installed the phones' udev rules" ||
                { echo "the udev rules were not installed (status $?)" >&2; exit 1; } ;;
        *)
            echo "udev rules not installed: run ./run install again to install them" ;;
    esac
fi
