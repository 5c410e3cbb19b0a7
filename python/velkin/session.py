"""A session with the touch service: commands as methods, events as an
iterator."""

import collections
import ctypes
import socket
import struct
import threading
import time
import weakref
from typing import Iterator, List, Optional, Tuple, Union

from . import _cstructs as c
from . import records as r
from ._library import CONNECT_PROC, FRAME_PROC, PLUGIN_PROC, STATE_PROC, library
from .errors import VelkinError, check

Event = Union[r.LinkEvent, r.PluginEvent, r.StateEvent, r.FrameEvent]


def _free_session(lib, handle, _procs) -> None:
    lib.FreeSdkUser(ctypes.byref(handle))


class Session:
    """One session with the service at address:port (IPv4, default
    127.0.0.1:7550), open from construction until close() or the end of a
    `with` block. The link comes up (and back after a loss) by itself; see
    connected, wait_connected() and events().

    Commands block the calling thread (1 s timeout; uploads 20 s, init_ssp
    60 s) and raise VelkinError on any result but 0. They may be called from
    any thread; close() must not run while another thread still uses the
    session.

    Events are copied on the library's dispatcher thread into a queue of at
    most `max_events` (the oldest are dropped beyond that, counted in
    events_dropped), which events() empties.
    """

    def __init__(self, address: str = "127.0.0.1", port: int = 7550, client_name: Optional[str] = None,
                 client_flags: Tuple[int, int] = (1, 0), max_events: int = 4096):
        self._lib = library()
        try:
            packed = socket.inet_aton(address)
        except OSError:
            raise ValueError(f"address must be an IPv4 address such as 127.0.0.1, got {address!r}") from None
        if not 0 <= port <= 65535:
            raise ValueError(f"port must be from 0 to 65535, got {port}")
        settings = None
        if client_name is not None:
            settings = self._client_settings(client_name, client_flags)
        self._cond = threading.Condition()
        self._events = collections.deque()
        self._max_events = max_events
        self.events_dropped = 0
        self._connected = False
        handle = ctypes.c_void_p()
        rc = self._lib.InitSdkUser(struct.unpack("=I", packed)[0], port,
                                   ctypes.byref(settings) if settings is not None else None, ctypes.byref(handle))
        check(rc, "InitSdkUser")
        self._handle = handle
        # The library calls these on its dispatcher thread; they must live
        # until FreeSdkUser has returned (the finalizer holds them). A
        # session that is never closed is closed at interpreter exit, while
        # Python can still run its callbacks.
        procs = (CONNECT_PROC(self._on_connect), PLUGIN_PROC(self._on_plugin),
                 STATE_PROC(self._on_state), FRAME_PROC(self._on_frame))
        self._free = weakref.finalize(self, _free_session, self._lib, handle, procs)
        for name, proc in zip(("SetOnConnectStateChangePro", "SetOnDevicePluginChangePro",
                               "SetOnDeviceStateChangePro", "SetOnRecvTouchPointFramePro"), procs):
            rc = getattr(self._lib, name)(proc, None, self._handle)
            if rc != 0:
                self.close()
                check(rc, name)
        # A link that came up before the callback was registered was reported
        # to no one: catch it up.
        info = c.ServiceInfo()
        if self._lib.GetServiceInfo(ctypes.byref(info), self._handle) == 0:
            self._set_link(True)

    # -- lifetime -----------------------------------------------------------

    def close(self) -> None:
        """Ends the session (says goodbye to the service when the link is up).
        Undelivered library events are discarded; events already queued here
        can still be read. Closing twice does nothing."""
        self._free()  # once: FreeSdkUser, then the callbacks may go
        with self._cond:
            self._handle = None
            self._cond.notify_all()

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def _h(self) -> ctypes.c_void_p:
        if self._handle is None:
            raise VelkinError(2, "session closed")
        return self._handle

    # -- events -------------------------------------------------------------

    def _push(self, event: Event) -> None:
        with self._cond:
            if len(self._events) >= self._max_events:
                self._events.popleft()
                self.events_dropped += 1
            self._events.append(event)
            self._cond.notify_all()

    def _set_link(self, up: bool) -> None:
        # Only changes are reported: the catch-up and the callback may both
        # see the same link-up.
        with self._cond:
            if self._connected == up:
                return
            self._connected = up
        self._push(r.LinkEvent(up))

    def _on_connect(self, connected, _user):
        self._set_link(connected != 0)

    def _on_plugin(self, plugged, info, _user):
        self._push(r.PluginEvent(plugged != 0, r.DeviceInfo.from_c(info.contents)))

    def _on_state(self, state, _user):
        self._push(r.StateEvent(r.DeviceState.from_c(state.contents)))

    def _on_frame(self, frame, _user):
        self._push(r.FrameEvent(r.TouchFrame.from_c(frame.contents)))

    @property
    def connected(self) -> bool:
        """Whether the link to the service is up (as last reported)."""
        with self._cond:
            return self._connected

    def wait_connected(self, timeout: float = 10.0) -> bool:
        """Waits until the link is up; False when it is not within timeout
        seconds. Takes no event from the queue."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while not self._connected and self._handle is not None:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(left)
            return self._connected

    def events(self, timeout: Optional[float] = None) -> Iterator[Event]:
        """Yields events (LinkEvent, PluginEvent, StateEvent, FrameEvent) in
        the order the library delivered them, until `timeout` seconds have
        passed since the iteration began (None: until the session is closed).
        Breaking out of the loop leaves the remaining events queued."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            with self._cond:
                while not self._events:
                    if self._handle is None:
                        return
                    left = None if deadline is None else deadline - time.monotonic()
                    if left is not None and left <= 0:
                        return
                    self._cond.wait(left)
                event = self._events.popleft()
            yield event

    # -- session ------------------------------------------------------------

    def service_info(self) -> r.ServiceInfo:
        """The four values of the service's welcome (link must be up)."""
        info = c.ServiceInfo()
        check(self._lib.GetServiceInfo(ctypes.byref(info), self._h()), "GetServiceInfo")
        return r.ServiceInfo(tuple(info.values))

    def statistics(self) -> r.Statistics:
        s = c.VelkinStatistics(size=ctypes.sizeof(c.VelkinStatistics))
        check(self._lib.GetSessionStatistics(ctypes.byref(s), self._h()), "GetSessionStatistics")
        return r.Statistics.from_c(s)

    @staticmethod
    def _client_settings(name: str, flags: Tuple[int, int]) -> c.ClientSettings:
        s = c.ClientSettings(clientFlag1=flags[0], clientFlag2=flags[1])
        r._put_text(s.clientName, name)
        return s

    def set_client(self, name: str, flags: Tuple[int, int] = (1, 0)) -> None:
        """Changes the client's name (at most 63 UTF-16 units are kept) and flags."""
        s = self._client_settings(name, flags)
        check(self._lib.SetClientSettings(ctypes.byref(s), self._h()), "SetClientSettings")

    # -- device queries and run control -------------------------------------

    def list_devices(self, capacity: int = 32) -> List[r.DeviceInfo]:
        """The service's devices (at most `capacity` of them)."""
        arr = (c.DeviceInfo * capacity)()
        count = ctypes.c_int32(capacity)
        check(self._lib.GetDeviceList(arr, ctypes.byref(count), self._h()), "GetDeviceList")
        return [r.DeviceInfo.from_c(arr[i]) for i in range(count.value)]

    def device_info(self, device_id: int) -> r.DeviceInfo:
        info = c.DeviceInfo(deviceId=device_id)
        check(self._lib.GetDeviceInfo(ctypes.byref(info), self._h()), "GetDeviceInfo")
        return r.DeviceInfo.from_c(info)

    def _state_call(self, name: str, device_id: int) -> r.DeviceState:
        state = c.DeviceState(deviceId=device_id)
        check(getattr(self._lib, name)(ctypes.byref(state), self._h()), name)
        return r.DeviceState.from_c(state)

    def device_state(self, device_id: int) -> r.DeviceState:
        return self._state_call("GetDeviceState", device_id)

    def start_device(self, device_id: int) -> r.DeviceState:
        return self._state_call("StartTouchDevice", device_id)

    def stop_device(self, device_id: int) -> r.DeviceState:
        return self._state_call("StopTouchDevice", device_id)

    def pause_device(self, device_id: int) -> r.DeviceState:
        return self._state_call("PauseTouchDevice", device_id)

    def restart_device(self, device_id: int) -> None:
        check(self._lib.RestartTouchDevice(device_id, self._h()), "RestartTouchDevice")

    def status_code(self, device_id: int) -> bytes:
        """The device's status block, whole."""
        size = ctypes.c_int32(0)
        check(self._lib.GetDeviceStatusCode(device_id, None, ctypes.byref(size), self._h()), "GetDeviceStatusCode")
        while True:
            buf = (ctypes.c_uint8 * max(size.value, 1))()
            want = size.value
            check(self._lib.GetDeviceStatusCode(device_id, buf, ctypes.byref(size), self._h()),
                  "GetDeviceStatusCode")
            if size.value <= want:  # the block did not grow in between
                return bytes(buf[:size.value])

    def device_process(self, device_id: int) -> int:
        value = ctypes.c_uint8()
        check(self._lib.GetDeviceProcess(device_id, ctypes.byref(value), self._h()), "GetDeviceProcess")
        return value.value

    # -- configuration -------------------------------------------------------

    def _get(self, name: str, ctype, device_id: int):
        rec = ctype(deviceId=device_id)
        check(getattr(self._lib, name)(ctypes.byref(rec), self._h()), name)
        return rec

    def _set(self, name: str, rec, flag: bool) -> None:
        check(getattr(self._lib, name)(ctypes.byref(rec), 1 if flag else 0, self._h()), name)

    def setting_config(self, device_id: int) -> r.SettingConfig:
        return r.SettingConfig.from_c(self._get("GetDeviceSettingConfig", c.DeviceSettingConfig, device_id))

    def set_setting_config(self, config: r.SettingConfig, flag: bool = False) -> None:
        self._set("SetDeviceSettingsConfig", config.to_c(), flag)

    def touch_config(self, device_id: int) -> r.TouchConfig:
        return r.TouchConfig.from_c(self._get("GetDeviceTouchConfig", c.DeviceTouchConfig, device_id))

    def set_touch_config(self, config: r.TouchConfig, flag: bool = False) -> None:
        self._set("SetDeviceTouchConfig", config.to_c(), flag)

    def calibration_config(self, device_id: int) -> r.CalibrationConfig:
        return r.CalibrationConfig.from_c(
            self._get("GetDeviceCalibrationConfig", c.DeviceCalibrationConfig, device_id))

    def set_calibration_config(self, config: r.CalibrationConfig, flag: bool = False) -> None:
        self._set("SetDeviceCalibrationConfig", config.to_c(), flag)

    def advance_config(self, device_id: int) -> r.AdvanceConfig:
        return r.AdvanceConfig.from_c(self._get("GetDeviceAdvanceConfig", c.DeviceAdvanceConfig, device_id))

    def set_advance_config(self, config: r.AdvanceConfig, flag: bool = False) -> None:
        self._set("SetDeviceAdvanceConfig", config.to_c(), flag)

    def function_config(self, device_id: int) -> r.FunctionConfig:
        return r.FunctionConfig.from_c(self._get("GetDeviceFunctionConfig", c.DeviceFunctionConfig, device_id))

    def set_function_config(self, config: r.FunctionConfig, flag: bool = False) -> None:
        self._set("SetDeviceFunctionConfig", config.to_c(), flag)

    def hardware_config(self, device_id: int) -> bytes:
        """The device's 3872-byte hardware block."""
        buf = (ctypes.c_uint8 * c.HARDWARE_BLOCK_BYTES)()
        check(self._lib.GetDeviceHardwareDevConfig(device_id, buf, self._h()), "GetDeviceHardwareDevConfig")
        return bytes(buf)

    def set_hardware_config(self, device_id: int, block: bytes) -> None:
        if len(block) != c.HARDWARE_BLOCK_BYTES:
            raise ValueError(f"the hardware block has {c.HARDWARE_BLOCK_BYTES} bytes, got {len(block)}")
        buf = (ctypes.c_uint8 * c.HARDWARE_BLOCK_BYTES).from_buffer_copy(block)
        check(self._lib.SetDeviceHardwareDevConfig(device_id, buf, self._h()), "SetDeviceHardwareDevConfig")

    def fine_tune_calibration(self, tuning: r.FineTuning) -> None:
        rec = tuning.to_c()
        check(self._lib.DeviceCalibrationFineTuning(ctypes.byref(rec), self._h()), "DeviceCalibrationFineTuning")

    def recover_config(self, device_id: int) -> None:
        check(self._lib.RecoverTouchDeviceConfig(device_id, self._h()), "RecoverTouchDeviceConfig")

    def apply_config(self, device_id: int) -> None:
        check(self._lib.ApplyTouchDeviceConfig(device_id, self._h()), "ApplyTouchDeviceConfig")

    # -- recording, uploads, SSP ---------------------------------------------

    def start_record(self, device_id: int) -> None:
        check(self._lib.StartTouchDeviceRecord(device_id, self._h()), "StartTouchDeviceRecord")

    def cancel_record(self, device_id: int) -> None:
        check(self._lib.CancelTouchDeviceRecord(device_id, self._h()), "CancelTouchDeviceRecord")

    def finish_record(self, device_id: int) -> str:
        """Ends the recording; returns the service's text for it."""
        text = (ctypes.c_uint16 * c.RECORD_TEXT_UNITS)()
        check(self._lib.FinishTouchDeviceRecord(device_id, text, self._h()), "FinishTouchDeviceRecord")
        return r._text(text)

    def _upload(self, name: str, device_id: int, data: bytes) -> None:
        data = bytes(data)
        buf = (ctypes.c_uint8 * len(data)).from_buffer_copy(data) if data else None
        check(getattr(self._lib, name)(device_id, buf, len(data), self._h()), name)

    def upload_touch_system(self, device_id: int, data: bytes) -> None:
        """Uploads a touch system file (at most 2085117 bytes)."""
        self._upload("SetDeviceTouchSystemFile", device_id, data)

    def upload_scan_pattern(self, device_id: int, data: bytes) -> None:
        """Uploads a scan pattern file (at most 2085117 bytes)."""
        self._upload("SetDeviceScanPatternFile", device_id, data)

    def init_ssp(self, device_id: int) -> None:
        """Runs the device's SSP initialisation (up to 60 s); device_process()
        from another thread tells its progress."""
        check(self._lib.InitDeviceSSP(device_id, self._h()), "InitDeviceSSP")
