#!/usr/bin/env bash
# Builds the Debian package of the staged applications, run by `./run package` as
#   tools/make-deb.sh <build dir> [output folder]
# and prints the path of the .deb. Layout of the package:
#   /opt/brellix/                 Kite.app, Wren.app, Wren Updater.app, VELASRV.bundle,
#                                 VELADEV.bundle (with the flashing engine) as staged, and
#                                 bin/kitectl, bin/wrenctl
#   /usr/bin/kite, /usr/bin/kitectl, /usr/bin/wrenctl   links to the programs
#   /usr/share/applications/<id>.desktop   the applications' desktop entries, /usr/share/icons/...
#                                 their icons
#   /usr/share/brellix-software-update/autostart/<wren id>.desktop   the agent's start at login;
#                                 postinst links it into /etc/xdg/autostart, postrm removes the
#                                 link on remove and purge (no entry is left behind)
#   /lib/udev/rules.d/<rules>     the phones' udev rules (an admin's copy in /etc wins)
#   /usr/libexec/brellix-software-update/udev-install, /usr/share/polkit-1/actions/<id>.policy
#                                 the rules helper behind the package's own polkit action
#   /opt/brellix/.package-managed the marker that tells the programs the package manager owns the
#                                 installation: they never write into it (docs/install-layout.md)
#   /usr/share/doc/<package>/     changelog.gz and the machine-readable copyright
#   /usr/share/man/man1/          the programs' manual pages, when docs/man has them
# Depends come from dpkg-shlibdeps over the programs and plugins, plus the tools they run.
# The programs should come from a build with Debian's hardening flags (`./run package` makes
# one in build/package with dpkg-buildflags).
set -euo pipefail

BUILD=$(cd "${1:?usage: tools/make-deb.sh <build dir> [output folder]}" && pwd)
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
OUT=${2:-$BUILD/packages}
STAGE="$BUILD/stage/Brellix Software Update"
PREFIX=/opt/brellix
PACKAGE=brellix-software-update
fail() { echo "make-deb: $*" >&2; exit 1; }

[ -x "$STAGE/Kite.app/Contents/Linux/Kite" ] || fail "nothing staged in $STAGE: build first"
[ -x "$BUILD/bin/kitectl" ] || fail "$BUILD/bin/kitectl missing: build first"
RULES=$(ls "$BUILD"/driver/*.rules 2>/dev/null | head -n 1)
[ -n "$RULES" ] || fail "no udev rules in $BUILD/driver: build first"
plist_value() { # the string after <key>$1</key> in Kite's Info.plist
    sed -n "/<key>$1<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;q}" "$STAGE/Kite.app/Contents/Info.plist"
}
VERSION=$(plist_value CFBundleShortVersionString)
BUNDLE_ID=$(plist_value CFBundleIdentifier)
[ -n "$VERSION" ] && [ -n "$BUNDLE_ID" ] || fail "Kite's Info.plist lacks its version or identifier"
ARCH=$(dpkg --print-architecture)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brx-deb-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
ROOT="$WORK/root"
mkdir -p "$ROOT$PREFIX/bin" "$ROOT/usr/bin" "$ROOT/usr/share/applications" \
    "$ROOT/usr/share/icons/hicolor/scalable/apps" "$ROOT/lib/udev/rules.d" \
    "$ROOT/usr/share/doc/$PACKAGE" "$ROOT/DEBIAN"
# The package manager owns this installation (the programs read the marker).
echo "$PACKAGE" >"$ROOT$PREFIX/.package-managed"

for item in "$STAGE"/*.app "$STAGE"/*.bundle; do
    [ -d "$item" ] || continue
    cp -r "$item" "$ROOT$PREFIX/"
done
cp "$BUILD/bin/kitectl" "$ROOT$PREFIX/bin/kitectl"
ln -s "$PREFIX/Kite.app/Contents/Linux/Kite" "$ROOT/usr/bin/kite"
ln -s "$PREFIX/bin/kitectl" "$ROOT/usr/bin/kitectl"
if [ -x "$BUILD/bin/wrenctl" ]; then
    cp "$BUILD/bin/wrenctl" "$ROOT$PREFIX/bin/wrenctl"
    ln -s "$PREFIX/bin/wrenctl" "$ROOT/usr/bin/wrenctl"
fi

# Desktop entries and icons from the templates staged in each application.
for template in "$ROOT$PREFIX"/*.app/Contents/Resources/*.desktop.in; do
    [ -f "$template" ] || continue
    app=$(basename "$(dirname "$(dirname "$(dirname "$template")")")")
    id=$(basename "$template" .desktop.in)
    sed "s|@APP_DIR@|$PREFIX/$app|g" "$template" >"$ROOT/usr/share/applications/$id.desktop"
    icon="$(dirname "$template")/$id.svg"
    [ -f "$icon" ] && cp "$icon" "$ROOT/usr/share/icons/hicolor/scalable/apps/$id.svg"
done
# The agent starts at login for every user: the system's autostart entry (a per-user
# installation writes its own instead). The file lives with the package; the maintainer scripts
# link it into /etc/xdg/autostart and take the link away again on remove, so a removed package
# leaves no entry behind. An administrator who wants no agent at login replaces the link with a
# copy that says Hidden=true: the scripts never touch anything but their own link.
AUTOSTART_DIR=/usr/share/$PACKAGE/autostart
AUTOSTART_ID=""
for template in "$ROOT$PREFIX"/Wren.app/Contents/Resources/*.desktop.in; do
    [ -f "$template" ] || continue
    AUTOSTART_ID=$(basename "$template" .desktop.in)
    mkdir -p "$ROOT$AUTOSTART_DIR"
    # The per-user installation's entry has the same name (a user's copy hides this one) and
    # the same TryExec: an entry whose program is gone does nothing.
    exe=$(sed -n 's/^Exec="\(.*\)"$/\1/p' "$template" | sed "s|@APP_DIR@|$PREFIX/Wren.app|g")
    [ -n "$exe" ] || fail "no Exec line in $template"
    { sed "s|@APP_DIR@|$PREFIX/Wren.app|g;/^Exec=/i TryExec=$exe" "$template"
      echo "X-GNOME-Autostart-enabled=true"; } >"$ROOT$AUTOSTART_DIR/$AUTOSTART_ID.desktop"
done
[ -n "$AUTOSTART_ID" ] || fail "Wren.app has no desktop entry template"
cp "$RULES" "$ROOT/lib/udev/rules.d/"
# The rules helper on its fixed path and the polkit action that lets pkexec run it with its own
# message (Wren installs newer rules the server offers through them).
POLICY=$(ls "$BUILD"/driver/*.policy 2>/dev/null | head -n 1)
[ -n "$POLICY" ] && [ -f "$BUILD/driver/udev-install" ] || fail "no rules helper or policy in $BUILD/driver"
HELPER_PATH=$(sed -n 's|.*<annotate key="org.freedesktop.policykit.exec.path">\(.*\)</annotate>.*|\1|p' "$POLICY")
case "$HELPER_PATH" in /usr/libexec/*) ;; *) fail "unexpected helper path in $POLICY: $HELPER_PATH" ;; esac
mkdir -p "$ROOT$(dirname "$HELPER_PATH")" "$ROOT/usr/share/polkit-1/actions"
cp "$BUILD/driver/udev-install" "$ROOT$HELPER_PATH"
cp "$POLICY" "$ROOT/usr/share/polkit-1/actions/"

# Manual pages: every docs/man/<program>.<section> (roff), compressed as Debian wants them.
for page in "$SOURCE"/docs/man/*.[1-8]; do
    [ -f "$page" ] || continue
    section=${page##*.}
    mkdir -p "$ROOT/usr/share/man/man$section"
    gzip -9n <"$page" >"$ROOT/usr/share/man/man$section/$(basename "$page").gz"
done

# Programs and plugins without their debugging sections; permissions as Debian expects.
ELVES=()
while IFS= read -r -d '' f; do
    if [ "$(head -c 4 "$f" | od -An -c | tr -d ' \n')" = "177ELF" ]; then
        strip --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
        ELVES+=("$f")
    fi
done < <(find "$ROOT$PREFIX" -type f -print0)
find "$ROOT" -type d -exec chmod 0755 {} +
find "$ROOT" -type f -exec chmod 0644 {} +
for f in "${ELVES[@]}"; do
    case "$f" in *.so) ;; *) chmod 0755 "$f" ;; esac
done
chmod 0755 "$ROOT$HELPER_PATH"

cp "$SOURCE/tools/debian/copyright" "$ROOT/usr/share/doc/$PACKAGE/copyright"
# Tags that follow from the chosen layout, each with its reason (lintian shows the comment).
mkdir -p "$ROOT/usr/share/lintian/overrides"
cp "$SOURCE/tools/debian/lintian-overrides" "$ROOT/usr/share/lintian/overrides/$PACKAGE"
chmod 0644 "$ROOT/usr/share/lintian/overrides/$PACKAGE"
sed "s/@VERSION@/$VERSION/" "$SOURCE/tools/debian/changelog" |
    gzip -9n >"$ROOT/usr/share/doc/$PACKAGE/changelog.gz"
chmod 0644 "$ROOT/usr/share/doc/$PACKAGE/copyright" "$ROOT/usr/share/doc/$PACKAGE/changelog.gz"

# Shared-library dependencies of the programs and plugins (the plugins take some symbols from
# the program that loads them, hence --ignore-missing-info and the warnings off).
mkdir -p "$WORK/shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$PACKAGE" "$PACKAGE" >"$WORK/shlibs/debian/control"
SHLIBS=$(cd "$WORK/shlibs" && dpkg-shlibdeps -O --ignore-missing-info --warnings=0 "${ELVES[@]}" 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')
[ -n "$SHLIBS" ] || fail "dpkg-shlibdeps found no dependencies"
# The tools the programs run: unzip and 7za for packages, pkexec for the driver's privileged steps.
# Qt loads its display (X11, Wayland) plugins at run time, outside what dpkg-shlibdeps sees.
DEPENDS="$SHLIBS, qt6-qpa-plugins, unzip, p7zip-full, pkexec"
# Not needed to run, used when present: udev applies the rules, xdg-open opens web pages,
# udisks2 ejects the phone's installer volume.
RECOMMENDS="udev, xdg-utils, udisks2"

cat >"$ROOT/DEBIAN/control" <<CONTROL
Package: $PACKAGE
Version: $VERSION
Architecture: $ARCH
Maintainer: Brellix Software Update <support@brellix.example>
Installed-Size: $(du -sk --exclude=DEBIAN "$ROOT" | cut -f1)
Depends: $DEPENDS
Recommends: $RECOMMENDS
Section: utils
Priority: optional
Homepage: https://brellix.example/
Description: firmware upgrade assistant for Brellix phones
 Kite finds a connected phone, asks the maker's server for newer firmware,
 downloads and prepares it and writes it to the phone; it also repairs a
 phone that only starts in download mode. kitectl runs the same steps in a
 terminal. The agent Wren starts at login, keeps the assistant and its
 plugins current and downloads phone software ahead of time. The udev rules
 let the logged-in user reach the phones and keep ModemManager away from
 their modem ports.
CONTROL

# After installing or removing the rules, udev reloads them and re-runs them for phones already
# plugged in. Not inside an alternative root (DPKG_ROOT) nor a chroot (an image being built),
# where the running udev is the host's, not the one of the system being installed.
# The autostart link is made on configure when no entry of that name is there, and taken away on
# remove and purge when it is still the package's own link (under DPKG_ROOT too).
VENDOR=$(sed -n 's/.*ATTR{idVendor}=="\([0-9a-f]*\)".*/\1/p' "$RULES" | head -n 1)
[ -n "$VENDOR" ] || fail "no vendor id in $RULES"
LINK=/etc/xdg/autostart/$AUTOSTART_ID.desktop
TARGET=$AUTOSTART_DIR/$AUTOSTART_ID.desktop
for script in postinst postrm; do
    case $script in
        postinst)
            when='"$1" = configure'
            autostart="if [ \"\$1\" = configure ] && [ ! -e \"\$link\" ] && [ ! -L \"\$link\" ]; then
    mkdir -p \"\$autostart_dir\"
    ln -s $TARGET \"\$link\"
fi" ;;
        postrm)
            when='"$1" = remove'
            autostart="if { [ \"\$1\" = remove ] || [ \"\$1\" = purge ]; } && [ -L \"\$link\" ] &&
    [ \"\$(readlink \"\$link\")\" = $TARGET ]; then
    rm -f \"\$link\"
    rmdir \"\$autostart_dir\" 2>/dev/null || true
fi
# The package owns /opt/brellix, not /opt: dpkg lists every parent of the package's files and
# removes one it finds empty, so /opt (part of the base system, owned by no package) is put back.
if { [ \"\$1\" = remove ] || [ \"\$1\" = purge ]; } && [ ! -e \"\${DPKG_ROOT:-}/opt\" ]; then
    mkdir -m 0755 \"\${DPKG_ROOT:-}/opt\"
fi" ;;
    esac
    cat >"$ROOT/DEBIAN/$script" <<SCRIPT
#!/bin/sh
set -e
autostart_dir="\${DPKG_ROOT:-}$(dirname "$LINK")"
link="\$autostart_dir/$(basename "$LINK")"
$autostart
if [ $when ] && [ -z "\${DPKG_ROOT:-}" ] && ! ischroot 2>/dev/null &&
    command -v udevadm >/dev/null 2>&1; then
    udevadm control --reload || true
    udevadm trigger --action=change --subsystem-match=usb --attr-match=idVendor=$VENDOR || true
    udevadm trigger --action=change --subsystem-match=tty --property-match=ID_VENDOR_ID=$VENDOR || true
fi
exit 0
SCRIPT
    chmod 0755 "$ROOT/DEBIAN/$script"
done
(cd "$ROOT" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 md5sum) >"$ROOT/DEBIAN/md5sums"
chmod 0644 "$ROOT/DEBIAN/md5sums" "$ROOT/DEBIAN/control"

mkdir -p "$OUT"
DEB="$OUT/${PACKAGE}_${VERSION}_${ARCH}.deb"
dpkg-deb --root-owner-group -Zxz -z1 --build "$ROOT" "$DEB" >/dev/null
echo "$DEB"
