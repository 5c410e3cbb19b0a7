// The device configuration blocks. 8- and 16-bit fields are ints checked
// against their C type when the block is sent (ArgumentOutOfRangeException
// naming the field); byte blocks are byte arrays of their exact length.
using System;
using System.Collections.Generic;
using System.Linq;
using N = Velkin.Native;

namespace Velkin
{
    public sealed class SettingConfig
    {
        public uint DeviceId { get; set; }
        public byte[] SettingBytes { get; set; } = new byte[5];
        public uint SettingValue { get; set; }
        public int SettingWord1 { get; set; }
        public int SettingWord2 { get; set; }

        internal N.DeviceSettingConfig ToNative(string name)
        {
            return new N.DeviceSettingConfig
            {
                deviceId = DeviceId, settingBytes = Checks.Length(SettingBytes, 5, name + ".SettingBytes"),
                settingValue = SettingValue, settingWord1 = Checks.U16(SettingWord1, name + ".SettingWord1"),
                settingWord2 = Checks.U16(SettingWord2, name + ".SettingWord2"),
            };
        }

        internal static SettingConfig From(N.DeviceSettingConfig c)
        {
            return new SettingConfig
            {
                DeviceId = c.deviceId, SettingBytes = c.settingBytes, SettingValue = c.settingValue,
                SettingWord1 = c.settingWord1, SettingWord2 = c.settingWord2,
            };
        }

        public override string ToString()
        {
            return "SettingConfig(device " + DeviceId + ", bytes " + Show.Bytes(SettingBytes) + ", value " + SettingValue
                   + ", words " + SettingWord1 + " " + SettingWord2 + ")";
        }
    }

    public sealed class TouchConfigEntry
    {
        public int EntryByte { get; set; }
        /// <summary>Four 16-bit values.</summary>
        public int[] Values { get; set; } = new int[4];

        public override string ToString() { return EntryByte + ":" + Show.Ints(Values); }
    }

    public sealed class TouchConfig
    {
        public const int MaxEntries = 32;
        public uint DeviceId { get; set; }
        public int TouchByte { get; set; }
        /// <summary>At most 32 entries.</summary>
        public IList<TouchConfigEntry> Entries { get; set; } = new List<TouchConfigEntry>();

        internal N.DeviceTouchConfig ToNative(string name)
        {
            Checks.NotNull(Entries, name + ".Entries");
            Checks.Range(Entries.Count, 0, MaxEntries, name + ".Entries.Count");
            var c = new N.DeviceTouchConfig
            {
                deviceId = DeviceId, touchByte = Checks.U8(TouchByte, name + ".TouchByte"),
                entryCount = (byte)Entries.Count, entries = new N.TouchConfigEntry[MaxEntries],
            };
            for (int i = 0; i < MaxEntries; i++)
            {
                if (i >= Entries.Count)
                {
                    c.entries[i].values = new ushort[4];
                    continue;
                }
                string f = name + ".Entries[" + i + "]";
                TouchConfigEntry e = Checks.NotNull(Entries[i], f);
                c.entries[i].entryByte = Checks.U8(e.EntryByte, f + ".EntryByte");
                c.entries[i].values = Checks.U16s(e.Values, 4, f + ".Values");
            }
            return c;
        }

        internal static TouchConfig From(N.DeviceTouchConfig c)
        {
            return new TouchConfig
            {
                DeviceId = c.deviceId, TouchByte = c.touchByte,
                Entries = c.entries.Take(c.entryCount)
                    .Select(e => new TouchConfigEntry { EntryByte = e.entryByte, Values = Checks.Ints(e.values) })
                    .ToList(),
            };
        }

        public override string ToString()
        {
            return "TouchConfig(device " + DeviceId + ", byte " + TouchByte + ", entries ["
                   + string.Join(", ", Entries.Select(e => e.ToString())) + "])";
        }
    }

    public sealed class CalibrationEntry
    {
        public byte[] Head { get; set; } = new byte[3];
        public uint[] Values { get; set; } = new uint[8];
        public byte[] Flags { get; set; } = new byte[4];
        /// <summary>Six 16-bit values.</summary>
        public int[] Words { get; set; } = new int[6];

        public override string ToString()
        {
            return Show.Bytes(Head) + "/" + string.Join(" ", Values) + "/" + Show.Bytes(Flags) + "/" + Show.Ints(Words);
        }
    }

    public sealed class CalibrationConfig
    {
        public const int MaxEntries = 32;
        public uint DeviceId { get; set; }
        /// <summary>At most 32 entries.</summary>
        public IList<CalibrationEntry> Entries { get; set; } = new List<CalibrationEntry>();

        internal N.DeviceCalibrationConfig ToNative(string name)
        {
            Checks.NotNull(Entries, name + ".Entries");
            Checks.Range(Entries.Count, 0, MaxEntries, name + ".Entries.Count");
            var c = new N.DeviceCalibrationConfig
            {
                deviceId = DeviceId, entryCount = (byte)Entries.Count, entries = new N.CalibrationEntry[MaxEntries],
            };
            for (int i = 0; i < MaxEntries; i++)
            {
                if (i >= Entries.Count)
                {
                    c.entries[i] = new N.CalibrationEntry
                    {
                        head = new byte[3], values = new uint[8], flags = new byte[4], words = new ushort[6],
                    };
                    continue;
                }
                string f = name + ".Entries[" + i + "]";
                CalibrationEntry e = Checks.NotNull(Entries[i], f);
                c.entries[i] = new N.CalibrationEntry
                {
                    head = Checks.Length(e.Head, 3, f + ".Head"), values = Checks.Length(e.Values, 8, f + ".Values"),
                    flags = Checks.Length(e.Flags, 4, f + ".Flags"), words = Checks.U16s(e.Words, 6, f + ".Words"),
                };
            }
            return c;
        }

        internal static CalibrationConfig From(N.DeviceCalibrationConfig c)
        {
            return new CalibrationConfig
            {
                DeviceId = c.deviceId,
                Entries = c.entries.Take(c.entryCount).Select(e => new CalibrationEntry
                {
                    Head = e.head, Values = e.values, Flags = e.flags, Words = Checks.Ints(e.words),
                }).ToList(),
            };
        }

        public override string ToString()
        {
            return "CalibrationConfig(device " + DeviceId + ", entries ["
                   + string.Join(", ", Entries.Select(e => e.ToString())) + "])";
        }
    }

    public sealed class AdvanceConfig
    {
        public uint DeviceId { get; set; }
        public byte[] Bytes { get; set; } = new byte[3];
        /// <summary>Two 16-bit values.</summary>
        public int[] Words { get; set; } = new int[2];

        internal N.DeviceAdvanceConfig ToNative(string name)
        {
            return new N.DeviceAdvanceConfig
            {
                deviceId = DeviceId, bytes = Checks.Length(Bytes, 3, name + ".Bytes"),
                words = Checks.U16s(Words, 2, name + ".Words"),
            };
        }

        internal static AdvanceConfig From(N.DeviceAdvanceConfig c)
        {
            return new AdvanceConfig { DeviceId = c.deviceId, Bytes = c.bytes, Words = Checks.Ints(c.words) };
        }

        public override string ToString()
        {
            return "AdvanceConfig(device " + DeviceId + ", bytes " + Show.Bytes(Bytes) + ", words " + Show.Ints(Words) + ")";
        }
    }

    public sealed class FunctionConfig
    {
        public uint DeviceId { get; set; }
        public byte[] Bytes { get; set; } = new byte[2];

        internal N.DeviceFunctionConfig ToNative(string name)
        {
            return new N.DeviceFunctionConfig { deviceId = DeviceId, bytes = Checks.Length(Bytes, 2, name + ".Bytes") };
        }

        internal static FunctionConfig From(N.DeviceFunctionConfig c)
        {
            return new FunctionConfig { DeviceId = c.deviceId, Bytes = c.bytes };
        }

        public override string ToString()
        {
            return "FunctionConfig(device " + DeviceId + ", bytes " + Show.Bytes(Bytes) + ")";
        }
    }

    public sealed class FineTuning
    {
        public uint DeviceId { get; set; }
        public byte[] Params { get; set; } = new byte[3];

        internal N.CalibrationFineTuning ToNative(string name)
        {
            return new N.CalibrationFineTuning { deviceId = DeviceId, @params = Checks.Length(Params, 3, name + ".Params") };
        }
    }

    internal static class Show
    {
        internal static string Bytes(byte[] b) { return b == null ? "null" : BitConverter.ToString(b); }
        internal static string Ints(int[] v) { return v == null ? "null" : string.Join(" ", v); }
    }
}
