"""The library's records as Python dataclasses, and their conversion to and
from the C records. Fields keep the C names in snake_case; fixed arrays of
numbers are tuples, byte arrays are bytes, UTF-16 texts are str, and the
configuration blocks' entry lists are lists (at most 32 entries)."""

from dataclasses import dataclass, field, fields
from typing import List, Optional, Tuple

from . import _cstructs as c


def _text(units) -> str:
    """A zero-terminated UTF-16 array as str."""
    out = []
    for u in units:
        if u == 0:
            break
        out.append(u)
    return b"".join(u.to_bytes(2, "little") for u in out).decode("utf-16-le", errors="replace")


def _put_text(dest, text: str) -> None:
    """Writes text into a UTF-16 array, cut so that a terminator fits."""
    data = text.encode("utf-16-le")
    units = [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)][:len(dest) - 1]
    for i in range(len(dest)):
        dest[i] = units[i] if i < len(units) else 0


def _fill(dest, values, what: str) -> None:
    values = list(values)
    if len(values) != len(dest):
        raise ValueError(f"{what}: expected {len(dest)} values, got {len(values)}")
    for i, v in enumerate(values):
        dest[i] = v


def _entries(items, what: str):
    items = list(items)
    if len(items) > c.MAX_ENTRIES:
        raise ValueError(f"{what}: at most {c.MAX_ENTRIES} entries, got {len(items)}")
    return items


@dataclass
class ServiceInfo:
    values: Tuple[int, int, int, int]


@dataclass
class DeviceInfo:
    device_id: int
    name: str = ""
    serial_number: str = ""
    code12: bytes = bytes(12)
    value32a: int = 0
    value8a: int = 0
    values32: Tuple[int, ...] = (0,) * 6
    value16a: int = 0
    value16b: int = 0
    run_state: int = 0
    init_failed: int = 0
    error_code: int = 0
    value8b: int = 0
    value8c: int = 0
    value8d: int = 0
    value32b: int = 0
    value32c: int = 0

    @classmethod
    def from_c(cls, r: c.DeviceInfo) -> "DeviceInfo":
        return cls(r.deviceId, _text(r.name), bytes(r.serialNumber).split(b"\0", 1)[0].decode("ascii", "replace"),
                   bytes(r.code12), r.value32a, r.value8a, tuple(r.values32), r.value16a, r.value16b,
                   r.runState, r.initFailed, r.errorCode, r.value8b, r.value8c, r.value8d, r.value32b, r.value32c)


@dataclass
class DeviceState:
    device_id: int
    state_value: int = 0
    run_state: int = 0
    state_flag: int = 0
    state_code: int = 0

    @classmethod
    def from_c(cls, r: c.DeviceState) -> "DeviceState":
        return cls(r.deviceId, r.stateValue, r.runState, r.stateFlag, r.stateCode)


@dataclass
class TouchPoint:
    words: Tuple[int, int]
    x: int
    y: int


@dataclass
class Touch:
    touch_id: int
    touch_state: int
    byte2: int
    byte3: int
    words: Tuple[int, ...]
    values: Tuple[int, ...]
    points: List[TouchPoint]


@dataclass
class TouchFrame:
    device_id: int
    touches: List[Touch]

    @classmethod
    def from_c(cls, f: c.TouchPointFrame) -> "TouchFrame":
        """A deep copy: the library's frame is valid only during its callback."""
        touches = []
        for i in range(f.touchCount if f.touches else 0):
            t = f.touches[i]
            points = []
            p = t.firstPoint
            while p and len(points) < max(t.pointCount, 0):
                pt = p.contents
                points.append(TouchPoint(tuple(pt.words), pt.x, pt.y))
                p = pt.next
            touches.append(Touch(t.touchId, t.touchState, t.byte2, t.byte3, tuple(t.words), tuple(t.values), points))
        return cls(f.deviceId, touches)


@dataclass
class SettingConfig:
    device_id: int
    setting_bytes: bytes = bytes(5)
    setting_value: int = 0
    setting_word1: int = 0
    setting_word2: int = 0

    @classmethod
    def from_c(cls, r: c.DeviceSettingConfig) -> "SettingConfig":
        return cls(r.deviceId, bytes(r.settingBytes), r.settingValue, r.settingWord1, r.settingWord2)

    def to_c(self) -> c.DeviceSettingConfig:
        r = c.DeviceSettingConfig(deviceId=self.device_id, settingValue=self.setting_value,
                                  settingWord1=self.setting_word1, settingWord2=self.setting_word2)
        _fill(r.settingBytes, self.setting_bytes, "setting_bytes")
        return r


@dataclass
class TouchConfigEntry:
    entry_byte: int = 0
    values: Tuple[int, int, int, int] = (0, 0, 0, 0)


@dataclass
class TouchConfig:
    device_id: int
    touch_byte: int = 0
    entries: List[TouchConfigEntry] = field(default_factory=list)

    @classmethod
    def from_c(cls, r: c.DeviceTouchConfig) -> "TouchConfig":
        n = min(r.entryCount, c.MAX_ENTRIES)
        return cls(r.deviceId, r.touchByte,
                   [TouchConfigEntry(e.entryByte, tuple(e.values)) for e in r.entries[:n]])

    def to_c(self) -> c.DeviceTouchConfig:
        entries = _entries(self.entries, "touch config")
        r = c.DeviceTouchConfig(deviceId=self.device_id, touchByte=self.touch_byte, entryCount=len(entries))
        for i, e in enumerate(entries):
            r.entries[i].entryByte = e.entry_byte
            _fill(r.entries[i].values, e.values, "touch config entry values")
        return r


@dataclass
class CalibrationEntry:
    head: bytes = bytes(3)
    values: Tuple[int, ...] = (0,) * 8
    flags: bytes = bytes(4)
    words: Tuple[int, ...] = (0,) * 6


@dataclass
class CalibrationConfig:
    device_id: int
    entries: List[CalibrationEntry] = field(default_factory=list)

    @classmethod
    def from_c(cls, r: c.DeviceCalibrationConfig) -> "CalibrationConfig":
        n = min(r.entryCount, c.MAX_ENTRIES)
        return cls(r.deviceId, [CalibrationEntry(bytes(e.head), tuple(e.values), bytes(e.flags), tuple(e.words))
                                for e in r.entries[:n]])

    def to_c(self) -> c.DeviceCalibrationConfig:
        entries = _entries(self.entries, "calibration config")
        r = c.DeviceCalibrationConfig(deviceId=self.device_id, entryCount=len(entries))
        for i, e in enumerate(entries):
            _fill(r.entries[i].head, e.head, "calibration entry head")
            _fill(r.entries[i].values, e.values, "calibration entry values")
            _fill(r.entries[i].flags, e.flags, "calibration entry flags")
            _fill(r.entries[i].words, e.words, "calibration entry words")
        return r


@dataclass
class AdvanceConfig:
    device_id: int
    data: bytes = bytes(3)
    words: Tuple[int, int] = (0, 0)

    @classmethod
    def from_c(cls, r: c.DeviceAdvanceConfig) -> "AdvanceConfig":
        return cls(r.deviceId, bytes(r.bytes), tuple(r.words))

    def to_c(self) -> c.DeviceAdvanceConfig:
        r = c.DeviceAdvanceConfig(deviceId=self.device_id)
        _fill(r.bytes, self.data, "advance config data")
        _fill(r.words, self.words, "advance config words")
        return r


@dataclass
class FunctionConfig:
    device_id: int
    data: bytes = bytes(2)

    @classmethod
    def from_c(cls, r: c.DeviceFunctionConfig) -> "FunctionConfig":
        return cls(r.deviceId, bytes(r.bytes))

    def to_c(self) -> c.DeviceFunctionConfig:
        r = c.DeviceFunctionConfig(deviceId=self.device_id)
        _fill(r.bytes, self.data, "function config data")
        return r


@dataclass
class FineTuning:
    device_id: int
    params: bytes = bytes(3)

    def to_c(self) -> c.CalibrationFineTuning:
        r = c.CalibrationFineTuning(deviceId=self.device_id)
        _fill(r.params, self.params, "fine tuning params")
        return r


def _snake(name: str) -> str:
    return "".join("_" + ch.lower() if ch.isupper() else ch for ch in name)


@dataclass
class Statistics:
    """The session's counters (see VelkinStatistics in velkin.h)."""
    datagrams_received: int = 0
    datagrams_sent: int = 0
    dropped_wrong_source: int = 0
    dropped_wrong_session: int = 0
    dropped_sequence: int = 0
    dropped_malformed: int = 0
    dropped_oversize: int = 0
    receive_errors: int = 0
    events_delivered: int = 0
    events_dropped: int = 0
    events_coalesced: int = 0
    inbound_records_exhausted: int = 0
    outbound_records_exhausted: int = 0
    replies_dropped: int = 0
    large_received_completed: int = 0
    large_received_abandoned: int = 0
    large_sent_completed: int = 0
    large_sent_abandoned: int = 0
    fragments_retransmitted: int = 0
    bitmaps_retransmitted: int = 0
    link_ups: int = 0
    link_downs: int = 0
    command_timeouts: int = 0
    requests_sent: int = 0

    @classmethod
    def from_c(cls, r: c.VelkinStatistics) -> "Statistics":
        return cls(**{_snake(n): getattr(r, n) for n in c.STATISTICS_COUNTERS})


# Events, as session.events() yields them.

@dataclass
class LinkEvent:
    connected: bool


@dataclass
class PluginEvent:
    plugged: bool
    device: DeviceInfo


@dataclass
class StateEvent:
    state: DeviceState


@dataclass
class FrameEvent:
    frame: TouchFrame
