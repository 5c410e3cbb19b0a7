"""The records of velkin.h as ctypes structures: same fields, same order,
natural alignment, so that sizes and offsets equal the C compiler's."""

import ctypes
from ctypes import POINTER, Structure, c_int32, c_uint8, c_uint16, c_uint32, c_uint64

MAX_ENTRIES = 32
HARDWARE_BLOCK_BYTES = 3872
RECORD_TEXT_UNITS = 255
MAX_UPLOAD_BYTES = 2085117
STATISTICS_V1_SIZE = 200


class ClientSettings(Structure):
    _fields_ = [("clientName", c_uint16 * 64), ("clientFlag1", c_uint8), ("clientFlag2", c_uint8)]


class ServiceInfo(Structure):
    _fields_ = [("values", c_uint32 * 4)]


class DeviceInfo(Structure):
    _fields_ = [
        ("deviceId", c_uint32),
        ("name", c_uint16 * 260),
        ("serialNumber", c_uint8 * 15),
        ("code12", c_uint8 * 12),
        ("value32a", c_uint32),
        ("value8a", c_uint8),
        ("values32", c_uint32 * 6),
        ("value16a", c_uint16),
        ("value16b", c_uint16),
        ("runState", c_uint8),
        ("initFailed", c_uint8),
        ("errorCode", c_uint32),
        ("value8b", c_uint8),
        ("value8c", c_uint8),
        ("value8d", c_uint8),
        ("value32b", c_uint32),
        ("value32c", c_uint32),
    ]


class DeviceState(Structure):
    _fields_ = [("deviceId", c_uint32), ("stateValue", c_uint16), ("runState", c_uint8),
                ("stateFlag", c_uint8), ("stateCode", c_uint32)]


class TouchPoint(Structure):
    pass


TouchPoint._fields_ = [("words", c_uint16 * 2), ("x", c_int32), ("y", c_int32), ("next", POINTER(TouchPoint))]


class TouchRecord(Structure):
    _fields_ = [
        ("touchId", c_uint8),
        ("touchState", c_uint8),
        ("byte2", c_uint8),
        ("byte3", c_uint8),
        ("words", c_uint16 * 6),
        ("values", c_uint32 * 6),
        ("pointCount", c_int32),
        ("firstPoint", POINTER(TouchPoint)),
    ]


class TouchPointFrame(Structure):
    _fields_ = [("deviceId", c_uint32), ("touchCount", c_uint8), ("touches", POINTER(TouchRecord))]


class DeviceSettingConfig(Structure):
    _fields_ = [("deviceId", c_uint32), ("settingBytes", c_uint8 * 5), ("settingValue", c_uint32),
                ("settingWord1", c_uint16), ("settingWord2", c_uint16)]


class TouchConfigEntry(Structure):
    _fields_ = [("entryByte", c_uint8), ("values", c_uint16 * 4)]


class DeviceTouchConfig(Structure):
    _fields_ = [("deviceId", c_uint32), ("touchByte", c_uint8), ("entryCount", c_uint8),
                ("entries", TouchConfigEntry * MAX_ENTRIES)]


class CalibrationEntry(Structure):
    _fields_ = [("head", c_uint8 * 3), ("values", c_uint32 * 8), ("flags", c_uint8 * 4), ("words", c_uint16 * 6)]


class DeviceCalibrationConfig(Structure):
    _fields_ = [("deviceId", c_uint32), ("entryCount", c_uint8), ("entries", CalibrationEntry * MAX_ENTRIES)]


class DeviceAdvanceConfig(Structure):
    _fields_ = [("deviceId", c_uint32), ("bytes", c_uint8 * 3), ("words", c_uint16 * 2)]


class DeviceFunctionConfig(Structure):
    _fields_ = [("deviceId", c_uint32), ("bytes", c_uint8 * 2)]


class CalibrationFineTuning(Structure):
    _fields_ = [("deviceId", c_uint32), ("params", c_uint8 * 3)]


STATISTICS_COUNTERS = [
    "datagramsReceived", "datagramsSent", "droppedWrongSource", "droppedWrongSession", "droppedSequence",
    "droppedMalformed", "droppedOversize", "receiveErrors", "eventsDelivered", "eventsDropped",
    "eventsCoalesced", "inboundRecordsExhausted", "outboundRecordsExhausted", "repliesDropped",
    "largeReceivedCompleted", "largeReceivedAbandoned", "largeSentCompleted", "largeSentAbandoned",
    "fragmentsRetransmitted", "bitmapsRetransmitted", "linkUps", "linkDowns", "commandTimeouts",
    "requestsSent", "acceptedFromOtherPort",
]


class VelkinStatistics(Structure):
    _fields_ = [("size", c_uint32), ("reserved", c_uint32)] + [(n, c_uint64) for n in STATISTICS_COUNTERS]


# Every record of the header, for the layout tests.
ALL = [ClientSettings, ServiceInfo, DeviceInfo, DeviceState, TouchPoint, TouchRecord, TouchPointFrame,
       DeviceSettingConfig, TouchConfigEntry, DeviceTouchConfig, CalibrationEntry, DeviceCalibrationConfig,
       DeviceAdvanceConfig, DeviceFunctionConfig, CalibrationFineTuning, VelkinStatistics]
