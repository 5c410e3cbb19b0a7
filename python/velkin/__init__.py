"""Python interface of libvelkin, the client library of the local touch
service (standard library only: ctypes).

    import velkin
    with velkin.Session("127.0.0.1", 7550) as session:
        session.wait_connected(timeout=5)
        for device in session.list_devices():
            print(device.device_id, device.name)

The library is found through the VELKIN_LIBRARY environment variable (a
path), else next to this package's installed location, else by the system's
loader; LibraryNotFoundError says what was tried.
"""

from ._library import LibraryNotFoundError
from .errors import VelkinError, result_text
from .records import (AdvanceConfig, CalibrationConfig, CalibrationEntry, DeviceInfo, DeviceState, FineTuning,
                      FrameEvent, FunctionConfig, LinkEvent, PluginEvent, ServiceInfo, SettingConfig, StateEvent,
                      Statistics, Touch, TouchConfig, TouchConfigEntry, TouchFrame, TouchPoint)
from .session import Session

__version__ = "1.2.0"

# Result codes of the library (velkin.h).
OK = 0
NULL_HANDLE = 2
ALREADY_INITIALISED = 3
SEND_FAILED = 4
NOT_CONNECTED = 5
TIMEOUT = 8
SOCKET_STARTUP = 12
BIND_FAILED = 13
BAD_REPLY = 14
TOO_LARGE = 15
INVALID_ARGUMENT = 16
MAX_UPLOAD_BYTES = 2085117


def library_version() -> tuple:
    """The loaded library's version as (major, minor, patch)."""
    from ._library import library
    v = library().GetLibraryVersion()
    return (v >> 16, (v >> 8) & 0xFF, v & 0xFF)
