#!/bin/sh
# Installs the phones' udev rules; run as root (through pkexec) so that the administrator is
# asked once for all of its steps.
#   udev-install RULES_DIR NEW_RULES_FILE UDEVADM VENDOR_ID PRODUCT_ID...
# Ids are four lower-case hex digits, as sysfs writes them. Prints "authorized" first thing.
# Exit status: 0 installed; 2 bad arguments; 12 the old rules could not be removed; 11 the new
# rules could not be copied; 10 udev could not reload them or re-run them for the phones.
set -u
PATH=/usr/sbin:/usr/bin:/sbin:/bin
echo authorized
[ $# -ge 5 ] || exit 2
dir=$1 src=$2 udevadm=$3 vendor=$4
shift 4
is_id() { case "$1" in [0-9a-f][0-9a-f][0-9a-f][0-9a-f]) return 0 ;; *) return 1 ;; esac; }
is_id "$vendor" || exit 2
for product in "$@"; do is_id "$product" || exit 2; done
name=$(basename "$src")
case "$name" in *.rules) ;; *) exit 2 ;; esac
# A plain file only: a link could hand root's copy any file of the system.
[ -f "$src" ] && [ ! -L "$src" ] || exit 11

target="$dir/$name"
if [ -e "$target" ] || [ -L "$target" ]; then
    rm -f "$target" || exit 12
fi

# Copied beside the target under a name udev does not read, then renamed into place, so udev
# never sees half a file.
tmp="$dir/.$name.new"
if ! { mkdir -p "$dir" && cp "$src" "$tmp" && chmod 0644 "$tmp" && mv -f "$tmp" "$target"; }; then
    rm -f "$tmp"
    exit 11
fi

"$udevadm" control --reload || exit 10
for product in "$@"; do
    "$udevadm" trigger --action=change --subsystem-match=usb \
        --attr-match=idVendor="$vendor" --attr-match=idProduct="$product" || exit 10
done
# The phones' modem ports (their own attributes carry no ids; udev's usb_id gives them these).
"$udevadm" trigger --action=change --subsystem-match=tty --property-match=ID_VENDOR_ID="$vendor" ||
    exit 10
exit 0
