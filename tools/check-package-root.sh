#!/usr/bin/env bash
# Installs a built package into a clean Debian 12 root and uses it there as a user and an
# administrator would, run at the end of `./run package` as
#   tools/check-package-root.sh <package.deb> <build dir with velasim and phonesim>
# The clean root (minbase) is made once with mmdebstrap and kept in
# ${XDG_CACHE_HOME:-~/.cache}/brellix-package-check with the packages apt fetched for it. Each run
# unpacks it afresh, installs the package with apt-get, and with a scratch user, the simulators
# on this machine's 127.0.0.1 and an X server of its own (Xvfb, clicked with xdotool) checks:
#   - wrenctl from /opt/brellix uses the packaged plugins and writes nothing of the package into
#     the home;
#   - a newer version on velasim leads to "update it through your package manager", nothing is
#     downloaded or installed;
#   - Wren started from the package loads the packaged server plugin (seen in /proc/<pid>/maps)
#     and "Open Kite" in its menu starts the packaged Kite (seen through /proc/<pid>/exe);
#   - the home holds nothing but the user's data (settings, logs, state);
#   - apt-get remove leaves no autostart entry, purge leaves nothing under /etc or /opt.
# Needs root (chroot, mounts) and the network to the Debian mirror the first time.
set -euo pipefail

DEB=$(realpath "${1:?usage: check-package-root.sh <package.deb> <build dir>}")
BUILD=$(cd "${2:?usage: check-package-root.sh <package.deb> <build dir>}" && pwd)
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/brellix-package-check
TARBALL=$CACHE/bookworm-minbase.tar
PACKAGE=$(dpkg-deb --field "$DEB" Package)
fail() { echo "package-root: FAIL: $*" >&2; exit 1; }
say() { printf 'package-root: %s\n' "$*"; }

[ "$(id -u)" = 0 ] || fail "needs root for chroot and mounts (run ./run package as root or with sudo)"
for tool in mmdebstrap Xvfb xdotool; do
    command -v "$tool" >/dev/null || fail "$tool is missing (./run package installs it)"
done

mkdir -p "$CACHE/archives/partial"
if [ ! -f "$TARBALL" ] || [ ! -s "$TARBALL" ]; then
    say "making the clean Debian 12 root once (cached in $CACHE)"
    rm -rf "$TARBALL" "$TARBALL.part"
    # The format is named: mmdebstrap guesses it from the file name, and a name ending in ".part"
    # made a folder, which the unpacking below cannot read.
    mmdebstrap --variant=minbase --format=tar --include=ca-certificates bookworm "$TARBALL.part" \
        "deb http://deb.debian.org/debian bookworm main" \
        "deb http://deb.debian.org/debian bookworm-updates main" \
        "deb http://deb.debian.org/debian-security bookworm-security main"
    mv "$TARBALL.part" "$TARBALL"
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brx-package-root-XXXXXX")
ROOT=$WORK/root
SIM_PID="" PHONE_PID="" X_PID=""
MOUNTS=()
cleanup() {
    # Everything started in the root ends before the mounts go.
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        case $(readlink "/proc/$pid/root" 2>/dev/null || true) in
            "$ROOT") kill -9 "$pid" 2>/dev/null || true ;;
        esac
    done
    for pid in "$SIM_PID" "$PHONE_PID" "$X_PID"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    done
    local i
    for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do umount -R -l "${MOUNTS[i]}" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
bind() { mkdir -p "$2"; mount --bind "$1" "$2"; MOUNTS+=("$2"); }

say "unpacking the clean root into $ROOT"
mkdir -p "$ROOT"
tar -C "$ROOT" -xf "$TARBALL"
mount -t proc proc "$ROOT/proc"; MOUNTS+=("$ROOT/proc")
# The whole /dev with its pseudo-terminals: phonesim's modem ports are ptys.
mkdir -p "$ROOT/dev"; mount --rbind /dev "$ROOT/dev"; mount --make-rslave "$ROOT/dev"; MOUNTS+=("$ROOT/dev")
bind "$CACHE/archives" "$ROOT/var/cache/apt/archives"
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
cp "$DEB" "$ROOT/tmp/$PACKAGE.deb"
in_root() { chroot "$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

say "apt-get install ./$(basename "$DEB") in the clean root"
in_root apt-get update -q >"$WORK/apt-update.log" 2>&1 || { cat "$WORK/apt-update.log"; fail "apt-get update"; }
in_root apt-get install -y -q --no-install-recommends "/tmp/$PACKAGE.deb" >"$WORK/apt-install.log" 2>&1 ||
    { tail -30 "$WORK/apt-install.log"; fail "the package does not install into a clean root"; }
in_root dpkg -s "$PACKAGE" | grep -q '^Status: install ok installed' || fail "$PACKAGE is not installed"
in_root useradd -m -s /bin/sh tester
USER_HOME=$ROOT/home/tester

# The simulators on this machine: the root shares its network, and the phones' USB tree (whose
# links name absolute paths) is mounted into the root at the same path.
say "starting velasim and phonesim"
"$BUILD/bin/velasim" --state-dir "$WORK/velasim" --app-stage "$BUILD/stage/Brellix Software Update" >"$WORK/velasim.out" 2>"$WORK/velasim.log" &
SIM_PID=$!
PHONES=$WORK/phonesim
mkdir -p "$PHONES"
bind "$PHONES" "$ROOT$PHONES"
MODEL=BRX-B200 IMEI=356789012345678
OLD_VERSION=B200XXU1AAA1/B200BRX1AAA1/B200XXU1AAA1/B200XXU1AAA1
cat >"$WORK/phones.json" <<JSON
{"phones": [{"id": "phone1", "model": "$MODEL", "imei": "$IMEI", "salesCode": "BRX",
             "productCode": "$MODEL-ZKABRX", "version": "$OLD_VERSION", "hidVersion": "$OLD_VERSION"}]}
JSON
# phonesim runs as the scratch user: the phones' sockets and modem ptys are theirs, as the udev
# rules make real phones the logged-in user's.
TESTER_UID=$(in_root id -u tester) TESTER_GID=$(in_root id -g tester)
chown "$TESTER_UID:$TESTER_GID" "$PHONES" "$WORK/phones.json"
chmod a+rx "$WORK"
setpriv --reuid="$TESTER_UID" --regid="$TESTER_GID" --clear-groups \
    "$BUILD/bin/phonesim" --root "$PHONES/root" --config "$WORK/phones.json" --no-stdin \
    >"$WORK/phonesim.out" 2>"$WORK/phonesim.log" &
PHONE_PID=$!
first_line() {
    local file=$1 pid=$2 line=""
    for _ in $(seq 1 300); do
        line=$(head -n 1 "$file" 2>/dev/null || true)
        [ -n "$line" ] && { printf '%s' "$line"; return 0; }
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
SIM_LINE=$(first_line "$WORK/velasim.out" "$SIM_PID") || { cat "$WORK/velasim.log" >&2; fail "velasim did not start"; }
PHONE_LINE=$(first_line "$WORK/phonesim.out" "$PHONE_PID") || { cat "$WORK/phonesim.log" >&2; fail "phonesim did not start"; }
HTTPS_URL=$(jq -r .https <<<"$SIM_LINE")
CONTROL_URL=$(jq -r .control <<<"$SIM_LINE")
cp "$(jq -r .ca <<<"$SIM_LINE")" "$ROOT/tmp/velasim-ca.pem"
chmod 0644 "$ROOT/tmp/velasim-ca.pem"
SYSFS=$(jq -r .sysfs <<<"$PHONE_LINE") DEVROOT=$(jq -r .dev <<<"$PHONE_LINE")

# The X server the programs in the root draw on: its socket is shared with the root.
DISPLAY_NUMBER=$((90 + RANDOM % 400))
Xvfb ":$DISPLAY_NUMBER" -ac -nolisten tcp -screen 0 1280x800x24 >"$WORK/xvfb.log" 2>&1 &
X_PID=$!
for _ in $(seq 1 100); do [ -S "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] && break; sleep 0.1; done
[ -S "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] || fail "Xvfb did not start"
bind /tmp/.X11-unix "$ROOT/tmp/.X11-unix"
export DISPLAY=":$DISPLAY_NUMBER"

as_user() {
    chroot "$ROOT" setpriv --reuid="$TESTER_UID" --regid="$TESTER_GID" --init-groups \
        env -i PATH=/usr/bin:/bin HOME=/home/tester \
        USER=tester LANG=C.UTF-8 XDG_RUNTIME_DIR=/tmp/runtime-tester DISPLAY="$DISPLAY" \
        BRX_SERVER_BASE_URL="$HTTPS_URL" BRX_CA_FILE=/tmp/velasim-ca.pem \
        BRX_SYSFS_ROOT="$SYSFS" BRX_DEV_ROOT="$DEVROOT" "$@"
}
mkdir -p "$ROOT/tmp/runtime-tester"
in_root chown tester:tester /tmp/runtime-tester
chmod 0700 "$ROOT/tmp/runtime-tester"

# Wren first, before any phone is known (no pre-download question comes up while its menu is
# used).
say "Wren from the package: its plugins, and Open Kite from its menu"
as_user /opt/brellix/Wren.app/Contents/Linux/Wren >"$WORK/wren.log" 2>&1 &
proc_of() { # the pid of the process in the root whose program is $1
    local pid
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$ROOT" ] || continue
        [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$ROOT$1" ] && { echo "$pid"; return 0; }
    done
    return 1
}
WREN_PID=""
for _ in $(seq 1 100); do WREN_PID=$(proc_of /opt/brellix/Wren.app/Contents/Linux/Wren) && break; sleep 0.1; done
[ -n "$WREN_PID" ] || { cat "$WORK/wren.log"; fail "Wren did not start"; }
# No panel here: Wren shows its window with the menu button instead of a tray icon.
WINDOW=$(xdotool search --sync --onlyvisible --pid "$WREN_PID" 2>/dev/null | head -n 1) ||
    { cat "$WORK/wren.log"; fail "Wren shows no window"; }
# The menu's entries wait for the start-up checks (the last is the phones' check).
for _ in $(seq 1 300); do grep -q "devices count" "$WORK/wren.log" && break; sleep 0.1; done
sleep 0.5
for w in $(xdotool search --onlyvisible --pid "$WREN_PID" 2>/dev/null); do
    say "  Wren's window $w: $(xdotool getwindowname "$w") $(xdotool getwindowgeometry "$w" | tail -n 1)"
done
for _ in $(seq 1 100); do grep -q "/opt/brellix/VELASRV.bundle/" "/proc/$WREN_PID/maps" && break; sleep 0.1; done
grep -q "/opt/brellix/VELASRV.bundle/" "/proc/$WREN_PID/maps" ||
    { cat "$WORK/wren.log"; fail "Wren did not load the packaged server plugin"; }
shot() { # a picture of the screen into $BRX_PACKAGE_CHECK_SHOTS, when set
    [ -n "${BRX_PACKAGE_CHECK_SHOTS:-}" ] || return 0
    mkdir -p "$BRX_PACKAGE_CHECK_SHOTS"
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$BRX_PACKAGE_CHECK_SHOTS/$1.png" 2>/dev/null || true
}
shot wren-window
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
# The menu button sits at the window's lower left.
xdotool mousemove --sync $((X + 50)) $((Y + HEIGHT * 2 / 3)) click 1
sleep 1
shot wren-menu
xdotool key Down Down Return
KITE_PID=""
for _ in $(seq 1 100); do KITE_PID=$(proc_of /opt/brellix/Kite.app/Contents/Linux/Kite) && break; sleep 0.1; done
[ -n "$KITE_PID" ] || { cat "$WORK/wren.log"; fail "Open Kite did not start the packaged Kite"; }
say "Kite started from Wren's menu: /proc/$KITE_PID/exe -> $(readlink "/proc/$KITE_PID/exe" | sed "s|^$ROOT||")"
shot kite-opened
# Both end as at logout, before kitectl takes the phone's port.
kill "$KITE_PID" "$WREN_PID" 2>/dev/null || true
for _ in $(seq 1 100); do
    kill -0 "$WREN_PID" 2>/dev/null || kill -0 "$KITE_PID" 2>/dev/null || break
    sleep 0.1
done
for pid in "$WREN_PID" "$KITE_PID"; do
    kill -0 "$pid" 2>/dev/null && fail "$(readlink "/proc/$pid/exe") did not end on SIGTERM within 10 s"
done

# Kite, as a user starts it: the phone is registered.
say "kitectl from the package lists the phone"
as_user kitectl --settle 3 devices >"$WORK/kitectl.out" 2>&1 ||
    { cat "$WORK/kitectl.out"; tail -40 "$USER_HOME"/.local/state/BRXSoftwareUpdate/logs/kitectl-*.log; fail "kitectl devices failed in the clean root"; }
grep -q "$MODEL" "$WORK/kitectl.out" || { cat "$WORK/kitectl.out"; fail "kitectl did not list the phone"; }

say "wrenctl install-plugins uses the packaged plugins"
as_user wrenctl --json install-plugins >"$WORK/plugins.out" 2>"$WORK/plugins.err" ||
    { cat "$WORK/plugins.out" "$WORK/plugins.err"; fail "wrenctl install-plugins failed"; }
sed 's/^/  /' "$WORK/plugins.out"

say "a newer version on velasim: the package manager's business"
for type in wren kite "MAC VDM" "MAC VSM"; do
    curl -fsS -o /dev/null -X POST "$CONTROL_URL/app_version" -H 'Content-Type: application/json' \
        -d "{\"type\":\"$type\",\"version\":\"99.0.0\"}" || fail "velasim refused the new version"
done
# Status 6: newer software through the system's package manager, nothing downloaded.
update_status=0
as_user wrenctl --json software-update >"$WORK/update.out" 2>"$WORK/update.err" || update_status=$?
[ "$update_status" = 6 ] ||
    { cat "$WORK/update.out" "$WORK/update.err"; fail "wrenctl software-update ended with $update_status, not 6"; }
grep -q '"window":"updateThroughPackageManager"' "$WORK/update.out" ||
    { cat "$WORK/update.out"; fail "no 'update through your package manager' answer"; }

say "the home holds the user's data only"
strays=$(cd "$USER_HOME" && find . \( -name '*.app' -o -name '*.bundle' -o -name '*.zip' \
    -o -name '*.so' -o -name '*.desktop' \) -print)
[ -z "$strays" ] || fail "the package's pieces landed in the home: $strays"
find "$USER_HOME" -type f | sed "s|^$USER_HOME/|  ~/|" | sort

say "apt-get remove, then purge"
in_root apt-get remove -y -q "$PACKAGE" >"$WORK/remove.log" 2>&1 || { cat "$WORK/remove.log"; fail "remove"; }
entries=$(grep -rls 'brellix' "$ROOT/etc/xdg/autostart" "$USER_HOME/.config/autostart" 2>/dev/null || true)
[ -z "$entries" ] || fail "autostart entries left after remove: $entries"
in_root apt-get purge -y -q "$PACKAGE" >"$WORK/purge.log" 2>&1 || { cat "$WORK/purge.log"; fail "purge"; }
left=$(find "$ROOT/etc" "$ROOT/opt" -iname '*brellix*' 2>/dev/null || true)
[ -z "$left" ] || fail "left under /etc or /opt after purge: $left"
[ ! -d "$ROOT/opt" ] || [ -z "$(ls -A "$ROOT/opt")" ] || fail "/opt is not empty after purge: $(ls -A "$ROOT/opt")"
say "ok"
