#!/usr/bin/env bash
# tools/make-deb.sh over the build: the package's control data and contents, lintian when it is
# installed, the maintainer scripts (with a udevadm stand-in), and the programs started from the
# package unpacked into a scratch root: Kite prints its help, kitectl finds its bundles from the
# installed place and reports that no phone is connected (exit status 5).
set -euo pipefail
BUILD=$(cd "${1:?usage: deb_package_test.sh <build dir>}" && pwd)
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/brx-deb-test-XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DEB=$("$(dirname "$0")/../make-deb.sh" "$BUILD" "$SCRATCH/out")
[ -f "$DEB" ] || fail "no package built"

field() { dpkg-deb --field "$DEB" "$1"; }
[ "$(field Package)" = brellix-software-update ] || fail "package name $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture $(field Architecture)"
depends=$(field Depends)
for need in libqt6widgets6 libqt6core6 qt6-qpa-plugins libcurl4 libssl3 libudev1 libusb-1.0-0 unzip p7zip-full pkexec; do
    echo "$depends" | grep -Eq "(^|[ ,|])$need( |,|$)" || fail "Depends lacks $need: $depends"
done
echo "$depends" | grep -q policykit-1 && fail "Depends names the obsolete policykit-1: $depends"
for want in udev xdg-utils udisks2; do
    field Recommends | grep -Eq "(^|[ ,])$want(,|$)" || fail "Recommends lacks $want: $(field Recommends)"
done

# The path (and a link's target) after the five columns of mode, owner, size, date and time.
contents=$(dpkg-deb --contents "$DEB" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
rules=$(basename "$(ls "$BUILD"/driver/*.rules)")
bundle_id=$(sed -n '/<key>CFBundleIdentifier<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;q}' \
    "$BUILD/stage/Brellix Software Update/Kite.app/Contents/Info.plist")
for path in ./opt/brellix/Kite.app/Contents/Linux/Kite ./opt/brellix/Kite.app/Contents/Info.plist \
    ./opt/brellix/VELASRV.bundle/Contents/Info.plist ./opt/brellix/VELADEV.bundle/Contents/Info.plist \
    ./opt/brellix/bin/kitectl ./lib/udev/rules.d/$rules ./opt/brellix/.package-managed \
    ./usr/share/doc/brellix-software-update/copyright \
    ./usr/share/doc/brellix-software-update/changelog.gz \
    ./usr/libexec/brellix-software-update/udev-install \
    ./usr/share/polkit-1/actions/com.brellix.softwareupdate.install-udev-rules.policy \
    ./usr/share/applications/$bundle_id.desktop \
    ./usr/share/icons/hicolor/scalable/apps/$bundle_id.svg \
    "./usr/bin/kite -> /opt/brellix/Kite.app/Contents/Linux/Kite" \
    "./usr/bin/kitectl -> /opt/brellix/bin/kitectl"; do
    grep -qxF "$path" <<<"$contents" || fail "package lacks $path"
done
# The agent, its updater and wrenctl, and the agent's start at login.
wren_id=$(sed -n '/<key>CFBundleIdentifier<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;q}' \
    "$BUILD/stage/Brellix Software Update/Wren.app/Contents/Info.plist")
[ -n "$wren_id" ] || fail "Wren.app is not staged"
for path in ./opt/brellix/Wren.app/Contents/Linux/Wren "./opt/brellix/Wren Updater.app/Contents/Info.plist" \
    ./opt/brellix/bin/wrenctl "./usr/bin/wrenctl -> /opt/brellix/bin/wrenctl" \
    ./usr/share/applications/$wren_id.desktop \
    ./usr/share/brellix-software-update/autostart/$wren_id.desktop; do
    grep -qxF "$path" <<<"$contents" || fail "package lacks $path"
done
# Nothing of the build tree's paths, nothing outside the FHS places chosen.
outside=$(grep -vE '^\./($|opt/($|brellix/)|usr/($|bin/|share/|libexec/($|brellix-software-update/))|lib/($|udev/))' <<<"$contents" || true)
[ -z "$outside" ] || fail "files outside the package's places: $outside"
if dpkg-deb --contents "$DEB" | grep -q "$BUILD"; then fail "the package names the build folder"; fi

if command -v lintian >/dev/null; then
    # The layout's tags are overridden in the package itself, each with its reason.
    lintian --tag-display-limit 0 --suppress-tags \
        no-manual-page \
        --fail-on error "$DEB" || fail "lintian reports errors"
fi

ROOT="$SCRATCH/root"
dpkg-deb --extract "$DEB" "$ROOT"
dpkg-deb --control "$DEB" "$SCRATCH/control"
cmp -s "$ROOT/lib/udev/rules.d/$rules" "$BUILD/driver/$rules" || fail "rules differ from the built ones"
(cd "$ROOT" && md5sum --quiet -c "$SCRATCH/control/md5sums") || fail "md5sums do not match"
desktop="$ROOT/usr/share/applications/$bundle_id.desktop"
grep -qx 'Exec="/opt/brellix/Kite.app/Contents/Linux/Kite"' "$desktop" || fail "desktop entry: $(grep ^Exec "$desktop")"
autostart="$ROOT/usr/share/brellix-software-update/autostart/$wren_id.desktop"
grep -qx 'Exec="/opt/brellix/Wren.app/Contents/Linux/Wren"' "$autostart" ||
    fail "autostart entry: $(grep ^Exec "$autostart")"
grep -qx 'TryExec=/opt/brellix/Wren.app/Contents/Linux/Wren' "$autostart" ||
    fail "autostart entry without TryExec"
zcat "$ROOT/usr/share/doc/brellix-software-update/changelog.gz" |
    head -n 1 | grep -qF "($(field Version))" || fail "the changelog is not of this version"
[ ! -e "$SCRATCH/control/conffiles" ] || fail "the package has conffiles: $(cat "$SCRATCH/control/conffiles")"
if command -v desktop-file-validate >/dev/null; then
    for entry in "$desktop" "$autostart" "$ROOT/usr/share/applications/$wren_id.desktop"; do
        desktop-file-validate "$entry" || fail "$entry does not validate"
    done
fi

# Maintainer scripts: udev reloads and re-runs the rules on configure and remove, never inside
# an alternative root, and an unknown action does nothing.
mkdir -p "$SCRATCH/fakebin"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$SCRATCH/udevadm.log" >"$SCRATCH/fakebin/udevadm"
chmod +x "$SCRATCH/fakebin/udevadm"
vendor=$(sed -n 's/.*ATTR{idVendor}=="\([0-9a-f]*\)".*/\1/p' "$BUILD/driver/$rules" | head -n 1)
expected="control --reload
trigger --action=change --subsystem-match=usb --attr-match=idVendor=$vendor
trigger --action=change --subsystem-match=tty --property-match=ID_VENDOR_ID=$vendor"
# ischroot stand-ins: a system being installed in a chroot, and the machine itself.
mkdir -p "$SCRATCH/chroot-bin" "$SCRATCH/host-bin"
printf '#!/bin/sh\nexit 0\n' >"$SCRATCH/chroot-bin/ischroot"
printf '#!/bin/sh\nexit 1\n' >"$SCRATCH/host-bin/ischroot"
chmod +x "$SCRATCH/chroot-bin/ischroot" "$SCRATCH/host-bin/ischroot"
for case in "postinst configure|yes" "postrm remove|yes" "postinst abort-upgrade|no" \
    "postinst configure DPKG_ROOT|no" "postinst configure CHROOT|no" "postrm remove CHROOT|no"; do
    args=${case%|*} runs=${case#*|}
    set -- $args
    rm -f "$SCRATCH/udevadm.log"
    where=host-bin dpkgroot=
    case ${3:-} in CHROOT) where=chroot-bin ;; DPKG_ROOT) dpkgroot=$ROOT ;; esac
    # The autostart link of these runs goes to a scratch folder, never to this machine's /etc.
    sed "s|^autostart_dir=\"\${DPKG_ROOT:-}|autostart_dir=\"\${DPKG_ROOT:-$SCRATCH/host}|" \
        "$SCRATCH/control/$1" >"$SCRATCH/$1.case"
    grep -q "DPKG_ROOT:-$SCRATCH/host" "$SCRATCH/$1.case" || fail "$1: no autostart folder line"
    env PATH="$SCRATCH/$where:$SCRATCH/fakebin:$PATH" ${dpkgroot:+DPKG_ROOT=$dpkgroot} \
        sh -e "$SCRATCH/$1.case" "$2" ||
        fail "$1 $2 failed"
    got=$(cat "$SCRATCH/udevadm.log" 2>/dev/null || true)
    if [ "$runs" = yes ]; then
        [ "$got" = "$expected" ] || fail "$args: udevadm called with: $got"
    else
        [ -z "$got" ] || fail "$args: udevadm called with: $got"
    fi
done

# /opt is the base system's, owned by no package: when dpkg took it away with the package's last
# folder under it, postrm puts it back (0755); one that is there is left alone.
optroot="$SCRATCH/optroot"
mkdir -p "$optroot"
env PATH="$SCRATCH/host-bin:$SCRATCH/fakebin:$PATH" DPKG_ROOT="$optroot" \
    sh -e "$SCRATCH/postrm.case" remove || fail "postrm remove without /opt failed"
[ "$(stat -c %a "$optroot/opt" 2>/dev/null)" = 755 ] || fail "postrm remove did not put /opt back"

# The autostart link: made on configure, gone after remove and purge, and an administrator's own
# entry of that name (a copy, say with Hidden=true) is never replaced nor deleted.
link="$ROOT/etc/xdg/autostart/$wren_id.desktop"
target=/usr/share/brellix-software-update/autostart/$wren_id.desktop
inroot() { env PATH="$SCRATCH/host-bin:$SCRATCH/fakebin:$PATH" DPKG_ROOT="$ROOT" sh -e "$SCRATCH/control/$1" "$2"; }
inroot postinst configure
[ "$(readlink "$link")" = "$target" ] || fail "postinst configure made no autostart link"
inroot postinst configure  # again, as an upgrade does: the link stays as it is
[ "$(readlink "$link")" = "$target" ] || fail "a second configure changed the autostart link"
inroot postrm remove
[ ! -e "$link" ] && [ ! -L "$link" ] || fail "the autostart entry is left after remove"
inroot postinst configure
inroot postrm purge
[ ! -L "$link" ] || fail "the autostart entry is left after purge"
mkdir -p "$(dirname "$link")"
printf '[Desktop Entry]\nHidden=true\n' >"$link"
inroot postinst configure
inroot postrm remove
grep -qx 'Hidden=true' "$link" || fail "the administrator's autostart entry was replaced or deleted"
rm -f "$link"

# The programs from the installed place (also through a link, as /usr/bin has them).
export HOME="$SCRATCH/home" XDG_CONFIG_HOME="$SCRATCH/home/.config" XDG_DATA_HOME="$SCRATCH/home/.local/share"
export BRX_SYSFS_ROOT="$SCRATCH/sys" BRX_DEV_ROOT="$SCRATCH/dev" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$BRX_SYSFS_ROOT/bus/usb/devices" "$BRX_DEV_ROOT"
ln -s "$ROOT/opt/brellix/Kite.app/Contents/Linux/Kite" "$SCRATCH/kite"
ln -s "$ROOT/opt/brellix/bin/kitectl" "$SCRATCH/kitectl"
"$SCRATCH/kite" --help | grep -q -- "--bundles" || fail "the installed Kite does not start"
status=0
"$SCRATCH/kitectl" --settle 1 devices >"$SCRATCH/kitectl.out" 2>&1 || status=$?
[ "$status" -eq 5 ] || { cat "$SCRATCH/kitectl.out" >&2; fail "installed kitectl devices exited $status, not 5 (no phone)"; }
# wrenctl finds the packaged server plugin in its installation; with no fail logs waiting, a
# resend ends at once, and nothing of the package lands in the user's folder.
ln -s "$ROOT/opt/brellix/bin/wrenctl" "$SCRATCH/wrenctl"
"$SCRATCH/wrenctl" resend >"$SCRATCH/wrenctl.out" 2>&1 ||
    { cat "$SCRATCH/wrenctl.out" >&2; fail "installed wrenctl resend failed"; }
for piece in Kite.app Wren.app "Wren Updater.app" VELASRV.bundle VELADEV.bundle; do
    [ ! -e "$HOME/Brellix Software Update/$piece" ] || fail "$piece was copied into the home"
done
echo "deb-package: ok"
