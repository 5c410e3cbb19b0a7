// The records of velkin.h, field for field, with the C compiler's layout
// (natural alignment, sequential). Field names are the header's: the layout
// test prints every field's offsetof by these names. Fixed arrays are
// ByValArray fields, so Marshal.SizeOf/OffsetOf give the native layout.
using System;
using System.Runtime.InteropServices;

namespace Velkin.Native
{
    // Marks a field that only newer headers have: the layout test accepts a
    // header without it when the record then ends where the field begins.
    [AttributeUsage(AttributeTargets.Field)]
    internal sealed class SinceHeaderAttribute : Attribute
    {
        public SinceHeaderAttribute(string macro) { Macro = macro; }
        public string Macro { get; private set; }
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct ClientSettings
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] public ushort[] clientName;
        public byte clientFlag1;
        public byte clientFlag2;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct ServiceInfo
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)] public uint[] values;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct DeviceInfo
    {
        public uint deviceId;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 260)] public ushort[] name;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 15)] public byte[] serialNumber;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 12)] public byte[] code12;
        public uint value32a;
        public byte value8a;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 6)] public uint[] values32;
        public ushort value16a;
        public ushort value16b;
        public byte runState;
        public byte initFailed;
        public uint errorCode;
        public byte value8b;
        public byte value8c;
        public byte value8d;
        public uint value32b;
        public uint value32c;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct DeviceState
    {
        public uint deviceId;
        public ushort stateValue;
        public byte runState;
        public byte stateFlag;
        public uint stateCode;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct TouchPoint
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public ushort[] words;
        public int x;
        public int y;
        public IntPtr next;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct TouchRecord
    {
        public byte touchId;
        public byte touchState;
        public byte byte2;
        public byte byte3;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 6)] public ushort[] words;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 6)] public uint[] values;
        public int pointCount;
        public IntPtr firstPoint;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct TouchPointFrame
    {
        public uint deviceId;
        public byte touchCount;
        public IntPtr touches;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct DeviceSettingConfig
    {
        public uint deviceId;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 5)] public byte[] settingBytes;
        public uint settingValue;
        public ushort settingWord1;
        public ushort settingWord2;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct TouchConfigEntry
    {
        public byte entryByte;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)] public ushort[] values;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct DeviceTouchConfig
    {
        public uint deviceId;
        public byte touchByte;
        public byte entryCount;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] public TouchConfigEntry[] entries;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct CalibrationEntry
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 3)] public byte[] head;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 8)] public uint[] values;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)] public byte[] flags;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 6)] public ushort[] words;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct DeviceCalibrationConfig
    {
        public uint deviceId;
        public byte entryCount;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] public CalibrationEntry[] entries;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct DeviceAdvanceConfig
    {
        public uint deviceId;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 3)] public byte[] bytes;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public ushort[] words;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct DeviceFunctionConfig
    {
        public uint deviceId;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public byte[] bytes;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct CalibrationFineTuning
    {
        public uint deviceId;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 3)] public byte[] @params;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct VelkinStatistics
    {
        public uint size;
        public uint reserved;
        public ulong datagramsReceived;
        public ulong datagramsSent;
        public ulong droppedWrongSource;
        public ulong droppedWrongSession;
        public ulong droppedSequence;
        public ulong droppedMalformed;
        public ulong droppedOversize;
        public ulong receiveErrors;
        public ulong eventsDelivered;
        public ulong eventsDropped;
        public ulong eventsCoalesced;
        public ulong inboundRecordsExhausted;
        public ulong outboundRecordsExhausted;
        public ulong repliesDropped;
        public ulong largeReceivedCompleted;
        public ulong largeReceivedAbandoned;
        public ulong largeSentCompleted;
        public ulong largeSentAbandoned;
        public ulong fragmentsRetransmitted;
        public ulong bitmapsRetransmitted;
        public ulong linkUps;
        public ulong linkDowns;
        public ulong commandTimeouts;
        public ulong requestsSent;
        [SinceHeader("VELKIN_STATISTICS_V2_SIZE")] public ulong acceptedFromOtherPort;
    }

    internal static class Records
    {
        // Every record, for the layout test.
        internal static readonly Type[] All =
        {
            typeof(ClientSettings), typeof(ServiceInfo), typeof(DeviceInfo), typeof(DeviceState),
            typeof(TouchPoint), typeof(TouchRecord), typeof(TouchPointFrame), typeof(DeviceSettingConfig),
            typeof(TouchConfigEntry), typeof(DeviceTouchConfig), typeof(CalibrationEntry),
            typeof(DeviceCalibrationConfig), typeof(DeviceAdvanceConfig), typeof(DeviceFunctionConfig),
            typeof(CalibrationFineTuning), typeof(VelkinStatistics),
        };

        internal const uint StatisticsV1Size = 200;
    }
}
