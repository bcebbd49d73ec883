'''A small udisks2 for the disk service tests (a python-dbusmock template).

Run as: python3 -m dbusmock --template udisks2_mock.py -p '{"blocks": [...]}'
with DBUS_SYSTEM_BUS_ADDRESS pointing at a private bus.

Exports /org/freedesktop/UDisks2 as an ObjectManager with a Manager object, drives under
drives/<id> (Drive.Eject) and blocks under block_devices/<name> (Block with Device, IdLabel and
Drive; Filesystem with MountPoints and Unmount). Object path elements are escaped as udisks2
does: bytes outside [A-Za-z0-9] become "_" and two lower-case hex digits.

Each entry of "blocks" (parameter or AddBlock): name ("sr0"), drive id ("" for no drive),
mount point ("" when not mounted, null for a block without a file system) and label.

Mock interface, for the test:
  AddBlock(s name, s drive, s mountPoint, s label)  adds a block (and its drive when new)
  SetFailure(s method, s errorName, s message)      makes every later call of "Unmount" or
                                                    "Eject" fail with that D-Bus error; an
                                                    empty error name clears it
  GetCallLog() -> as                                "Unmount <object path> [<options>]" and
                                                    "Eject <object path> [<options>]", options
                                                    written "key=value" sorted and joined by ","
'''

import dbus

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MANAGER_IFACE = 'org.freedesktop.UDisks2.Manager'
BLOCK_IFACE = 'org.freedesktop.UDisks2.Block'
FILESYSTEM_IFACE = 'org.freedesktop.UDisks2.Filesystem'
DRIVE_IFACE = 'org.freedesktop.UDisks2.Drive'
ERROR_PREFIX = 'org.freedesktop.UDisks2.Error.'


def escape(name):
    return ''.join(c if c.isascii() and c.isalnum() else '_%02x' % ord(c) for c in name)


def byte_string(text):
    return dbus.Array([dbus.Byte(b) for b in text.encode() + b'\0'], signature='y')


def main_object():
    return mockobject.objects[MAIN_OBJ]


def written(value):
    if isinstance(value, dbus.Boolean):
        return 'true' if value else 'false'
    return str(value)


def record(method, path, options):
    written_options = ','.join('%s=%s' % (k, written(options[k])) for k in sorted(options))
    main_object().udisks_calls.append(' '.join(filter(None, [method, path, written_options])))
    failure = main_object().udisks_failures.get(method)
    if failure:
        raise dbus.exceptions.DBusException(failure[1], name=failure[0])


def unmount(self, options):
    record('Unmount', self.path, options)
    if not self.props[FILESYSTEM_IFACE]['MountPoints']:
        raise dbus.exceptions.DBusException('Not mounted', name=ERROR_PREFIX + 'NotMounted')
    self.props[FILESYSTEM_IFACE]['MountPoints'] = dbus.Array([], signature='ay')


def eject(self, options):
    record('Eject', self.path, options)
    # The medium is gone: the drive's blocks lose their file systems.
    for obj in list(mockobject.objects.values()):
        block = obj.props.get(BLOCK_IFACE)
        if block and block['Drive'] == self.path and FILESYSTEM_IFACE in obj.props:
            del obj.props[FILESYSTEM_IFACE]


def add_block(mock, name, drive, mount_point, label):
    drive_path = MAIN_OBJ + '/drives/' + escape(drive) if drive else '/'
    if drive and drive_path not in mockobject.objects:
        mock.AddObject(drive_path, DRIVE_IFACE, {
            'Vendor': 'Brellix', 'Model': 'Phone CD', 'Id': drive, 'ConnectionBus': 'usb',
            'Removable': True, 'Ejectable': True, 'MediaRemovable': True,
        }, [])
        mockobject.objects[drive_path].AddMethod(DRIVE_IFACE, 'Eject', 'a{sv}', '', eject)
        mock.object_manager_emit_added(drive_path)
    path = MAIN_OBJ + '/block_devices/' + escape(name)
    mock.AddObject(path, BLOCK_IFACE, {
        'Device': byte_string('/dev/' + name),
        'PreferredDevice': byte_string('/dev/' + name),
        'Size': dbus.UInt64(650 * 1024 * 1024),
        'IdLabel': label,
        'IdType': 'iso9660',
        'IdUsage': 'filesystem',
        'Drive': dbus.ObjectPath(drive_path),
        'ReadOnly': True,
    }, [])
    if mount_point is not None:
        block = mockobject.objects[path]
        points = [byte_string(mount_point)] if mount_point else []
        block.AddProperties(FILESYSTEM_IFACE, dbus.Dictionary({
            'MountPoints': dbus.Array(points, signature='ay'),
            'Size': dbus.UInt64(650 * 1024 * 1024),
        }, signature='sv'))
        block.AddMethod(FILESYSTEM_IFACE, 'Unmount', 'a{sv}', '', unmount)
    mock.object_manager_emit_added(path)
    return path


def load(mock, parameters):
    mock.udisks_calls = []
    mock.udisks_failures = {}
    mock.AddObject(MAIN_OBJ + '/Manager', MANAGER_IFACE, {'Version': '2.9.4'}, [])
    for block in parameters.get('blocks', []):
        add_block(mock, *block)


@dbus.service.method(MOCK_IFACE, in_signature='ssss', out_signature='o')
def AddBlock(self, name, drive, mount_point, label):
    return add_block(self, str(name), str(drive), str(mount_point), str(label))


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def SetFailure(self, method, error_name, message):
    if error_name:
        self.udisks_failures[str(method)] = (str(error_name), str(message))
    else:
        self.udisks_failures.pop(str(method), None)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def GetCallLog(self):
    return dbus.Array(self.udisks_calls, signature='s')
