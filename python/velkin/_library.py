"""Finding and loading libvelkin, and the C signatures of its exports."""

import ctypes
import os
import sys
import sysconfig
import threading
from pathlib import Path

from . import _cstructs as c

# The major version of the interface these bindings are written for: any
# library of the same major version serves them.
INTERFACE_MAJOR = 1


class LibraryNotFoundError(OSError):
    """libvelkin could not be found or loaded."""


def _library_names():
    if sys.platform == "win32":
        return ["velkin.dll"]
    if sys.platform == "darwin":
        return ["libvelkin.1.dylib"]
    return ["libvelkin.so.1"]


def _installed_candidates():
    """The library next to an installed copy of this package: the package
    lives in PREFIX/lib/python3/dist-packages/velkin (or site-packages), the
    library in PREFIX/lib, PREFIX/lib/<multiarch> or PREFIX/lib64."""
    here = Path(__file__).resolve().parent
    if len(here.parents) < 4:
        return []
    prefix = here.parents[3]
    dirs = [prefix / "lib"]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        dirs.append(prefix / "lib" / multiarch)
    dirs += [prefix / "lib64", prefix / "bin"]
    return [d / n for d in dirs for n in _library_names()]


def _open():
    tried = []
    explicit = os.environ.get("VELKIN_LIBRARY")
    if explicit:
        # Named on purpose: no other copy may stand in for it.
        try:
            return ctypes.CDLL(explicit)
        except OSError as e:
            raise LibraryNotFoundError(
                f"VELKIN_LIBRARY={explicit} could not be loaded: {e}") from None
    for path in _installed_candidates():
        if path.is_file():
            try:
                return ctypes.CDLL(str(path))
            except OSError as e:
                tried.append(f"{path} ({e})")
        else:
            tried.append(str(path))
    for name in _library_names():
        try:
            return ctypes.CDLL(name)  # the system's loader: its cache, LD_LIBRARY_PATH
        except OSError:
            tried.append(f"{name} through the system's loader")
    raise LibraryNotFoundError(
        "libvelkin not found; set VELKIN_LIBRARY to the library's path "
        "(for example build/velkin/libvelkin.so.1) or install libvelkin1. Tried: "
        + "; ".join(tried))


_R = ctypes.c_int32  # SdkResult
_H = ctypes.c_void_p  # SdkUser*
_P = ctypes.POINTER
_u8p = _P(ctypes.c_uint8)

CONNECT_PROC = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_void_p)
PLUGIN_PROC = ctypes.CFUNCTYPE(None, ctypes.c_int32, _P(c.DeviceInfo), ctypes.c_void_p)
STATE_PROC = ctypes.CFUNCTYPE(None, _P(c.DeviceState), ctypes.c_void_p)
FRAME_PROC = ctypes.CFUNCTYPE(None, _P(c.TouchPointFrame), ctypes.c_void_p)

_SIGNATURES = {
    "GetResultText": (ctypes.c_char_p, [_R]),
    "GetLibraryVersion": (ctypes.c_uint32, []),
    "InitSdkUser": (_R, [ctypes.c_uint32, ctypes.c_int32, _P(c.ClientSettings), _P(_H)]),
    "FreeSdkUser": (None, [_P(_H)]),
    "GetServiceInfo": (_R, [_P(c.ServiceInfo), _H]),
    "SetOnConnectStateChangePro": (_R, [CONNECT_PROC, ctypes.c_void_p, _H]),
    "SetOnDevicePluginChangePro": (_R, [PLUGIN_PROC, ctypes.c_void_p, _H]),
    "SetOnDeviceStateChangePro": (_R, [STATE_PROC, ctypes.c_void_p, _H]),
    "SetOnRecvTouchPointFramePro": (_R, [FRAME_PROC, ctypes.c_void_p, _H]),
    "GetSessionStatistics": (_R, [_P(c.VelkinStatistics), _H]),
    "GetDeviceList": (_R, [_P(c.DeviceInfo), _P(ctypes.c_int32), _H]),
    "GetDeviceInfo": (_R, [_P(c.DeviceInfo), _H]),
    "GetDeviceState": (_R, [_P(c.DeviceState), _H]),
    "StartTouchDevice": (_R, [_P(c.DeviceState), _H]),
    "StopTouchDevice": (_R, [_P(c.DeviceState), _H]),
    "PauseTouchDevice": (_R, [_P(c.DeviceState), _H]),
    "RestartTouchDevice": (_R, [ctypes.c_uint32, _H]),
    "GetDeviceStatusCode": (_R, [ctypes.c_uint32, _u8p, _P(ctypes.c_int32), _H]),
    "GetDeviceProcess": (_R, [ctypes.c_uint32, _u8p, _H]),
    "GetDeviceSettingConfig": (_R, [_P(c.DeviceSettingConfig), _H]),
    "GetDeviceTouchConfig": (_R, [_P(c.DeviceTouchConfig), _H]),
    "GetDeviceCalibrationConfig": (_R, [_P(c.DeviceCalibrationConfig), _H]),
    "GetDeviceAdvanceConfig": (_R, [_P(c.DeviceAdvanceConfig), _H]),
    "GetDeviceFunctionConfig": (_R, [_P(c.DeviceFunctionConfig), _H]),
    "GetDeviceHardwareDevConfig": (_R, [ctypes.c_uint32, _u8p, _H]),
    "SetDeviceSettingsConfig": (_R, [_P(c.DeviceSettingConfig), ctypes.c_int32, _H]),
    "SetDeviceTouchConfig": (_R, [_P(c.DeviceTouchConfig), ctypes.c_int32, _H]),
    "SetDeviceCalibrationConfig": (_R, [_P(c.DeviceCalibrationConfig), ctypes.c_int32, _H]),
    "SetDeviceAdvanceConfig": (_R, [_P(c.DeviceAdvanceConfig), ctypes.c_int32, _H]),
    "SetDeviceFunctionConfig": (_R, [_P(c.DeviceFunctionConfig), ctypes.c_int32, _H]),
    "DeviceCalibrationFineTuning": (_R, [_P(c.CalibrationFineTuning), _H]),
    "SetDeviceHardwareDevConfig": (_R, [ctypes.c_uint32, _u8p, _H]),
    "RecoverTouchDeviceConfig": (_R, [ctypes.c_uint32, _H]),
    "ApplyTouchDeviceConfig": (_R, [ctypes.c_uint32, _H]),
    "SetClientSettings": (_R, [_P(c.ClientSettings), _H]),
    "StartTouchDeviceRecord": (_R, [ctypes.c_uint32, _H]),
    "CancelTouchDeviceRecord": (_R, [ctypes.c_uint32, _H]),
    "FinishTouchDeviceRecord": (_R, [ctypes.c_uint32, _P(ctypes.c_uint16), _H]),
    "SetDeviceTouchSystemFile": (_R, [ctypes.c_uint32, _u8p, ctypes.c_uint32, _H]),
    "SetDeviceScanPatternFile": (_R, [ctypes.c_uint32, _u8p, ctypes.c_uint32, _H]),
    "InitDeviceSSP": (_R, [ctypes.c_uint32, _H]),
}

_lock = threading.Lock()
_lib = None


def library():
    """The loaded library with its exports' signatures set (loaded once)."""
    global _lib
    with _lock:
        if _lib is None:
            lib = _open()
            for name, (restype, argtypes) in _SIGNATURES.items():
                fn = getattr(lib, name)
                fn.restype = restype
                fn.argtypes = argtypes
            major = lib.GetLibraryVersion() >> 16
            if major != INTERFACE_MAJOR:
                raise LibraryNotFoundError(
                    f"libvelkin {major}.x was loaded, these bindings need {INTERFACE_MAJOR}.x")
            _lib = lib
        return _lib
