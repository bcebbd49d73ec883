#!/bin/sh
# The phones' udev rules installer. It is installed root-owned on a fixed path
# (/usr/libexec/brellix-software-update/udev-install, by the package or `./run install`) and
# started through pkexec under the polkit action "com.brellix.softwareupdate.install-udev-rules",
# so the administrator is asked once, with that action's message, for all of its steps. It never
# runs anything from the user's folders: it copies the rules given to a file only root can write,
# checks that copy line by line and installs exactly that copy.
#   udev-install RULES_DIR NEW_RULES_FILE UDEVADM VENDOR_ID PRODUCT_ID...
# Ids are four lower-case hex digits, as sysfs writes them. Prints "authorized" first thing.
# Exit status: 0 installed; 2 bad arguments; 12 the old rules could not be removed; 11 the new
# rules could not be copied or are not the phones' rules; 10 udev could not reload them or re-run
# them for the phones.
set -u
PATH=/usr/sbin:/usr/bin:/sbin:/bin
umask 077
echo authorized
[ $# -ge 5 ] || exit 2
dir=$1 src=$2 udevadm=$3 vendor=$4
shift 4
is_id() { case "$1" in [0-9a-f][0-9a-f][0-9a-f][0-9a-f]) return 0 ;; *) return 1 ;; esac; }
is_id "$vendor" || exit 2
for product in "$@"; do is_id "$product" || exit 2; done
name=$(basename "$src")
case "$name" in [0-9][0-9]-*.rules) ;; *) exit 2 ;; esac
case "$dir" in /*) ;; *) exit 2 ;; esac
case "$udevadm" in /*) ;; *) exit 2 ;; esac
# A plain file only: a link could hand root's copy any file of the system.
[ -f "$src" ] && [ ! -L "$src" ] || exit 11
mkdir -p -m 0755 "$dir" || exit 11

# The copy beside the target, under a name udev does not read; from here on only root can change
# what is checked and installed.
tmp=$(mktemp "$dir/.$name.XXXXXX") || exit 11
trap 'rm -f "$tmp"' EXIT
cat -- "$src" >"$tmp" || exit 11

# Only the phones' rules: comments, the remove guard and its label, and per product one line for
# the USB device and one for its modem ports, for this vendor. Anything else is refused.
usb="SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"$vendor\", ATTR{idProduct}==\"[0-9a-f]{4}\", TAG\\+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""
tty="SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"$vendor\", ATTRS{idProduct}==\"[0-9a-f]{4}\", TAG\\+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""
guard='ACTION=="remove", GOTO="brx_phones_end"'
label='LABEL="brx_phones_end"'
if LC_ALL=C grep -Evx -e '' -e '#.*' -e "$usb" -e "$tty" -e "$guard" -e "$label" "$tmp" >/dev/null; then
    exit 11
fi
LC_ALL=C grep -Eqx -e "$usb" "$tmp" || exit 11

target="$dir/$name"
if [ -e "$target" ] || [ -L "$target" ]; then
    rm -f "$target" || exit 12
fi
# Renamed into place, so udev never sees half a file.
chmod 0644 "$tmp" && mv -f "$tmp" "$target" || exit 11
trap - EXIT

"$udevadm" control --reload || exit 10
for product in "$@"; do
    "$udevadm" trigger --action=change --subsystem-match=usb \
        --attr-match=idVendor="$vendor" --attr-match=idProduct="$product" || exit 10
done
# The phones' modem ports (their own attributes carry no ids; udev's usb_id gives them these).
"$udevadm" trigger --action=change --subsystem-match=tty --property-match=ID_VENDOR_ID="$vendor" ||
    exit 10
exit 0
