using System;

namespace Velkin
{
    // Argument checks: every integer that goes into a record or an argument
    // is checked against its C type before anything is sent.
    internal static class Checks
    {
        internal static T NotNull<T>(T value, string name) where T : class
        {
            if (value == null) throw new ArgumentNullException(name);
            return value;
        }

        internal static long Range(long value, long min, long max, string field)
        {
            if (value < min || value > max)
                throw new ArgumentOutOfRangeException(field, value, field + ": " + value + " is not in " + min + ".." + max);
            return value;
        }

        internal static byte U8(int value, string field) { return (byte)Range(value, 0, byte.MaxValue, field); }
        internal static ushort U16(int value, string field) { return (ushort)Range(value, 0, ushort.MaxValue, field); }

        internal static T[] Length<T>(T[] value, int length, string field)
        {
            NotNull(value, field);
            if (value.Length != length)
                throw new ArgumentException(field + ": " + value.Length + " values, must be " + length, field);
            return value;
        }

        internal static byte[] U8s(int[] values, int length, string field)
        {
            Length(values, length, field);
            var r = new byte[length];
            for (int i = 0; i < length; i++) r[i] = U8(values[i], field + "[" + i + "]");
            return r;
        }

        internal static ushort[] U16s(int[] values, int length, string field)
        {
            Length(values, length, field);
            var r = new ushort[length];
            for (int i = 0; i < length; i++) r[i] = U16(values[i], field + "[" + i + "]");
            return r;
        }

        internal static int[] Ints(ushort[] values)
        {
            var r = new int[values.Length];
            for (int i = 0; i < r.Length; i++) r[i] = values[i];
            return r;
        }

        internal static int[] Ints(byte[] values)
        {
            var r = new int[values.Length];
            for (int i = 0; i < r.Length; i++) r[i] = values[i];
            return r;
        }
    }
}
