using System;
using System.Reflection;
using System.Runtime.InteropServices;
using N = Velkin.Native;

namespace Velkin
{
    /// <summary>A session's counters (GetSessionStatistics): monotonic counts
    /// since the session opened. See velkin.h for each one's meaning.</summary>
    public sealed class Statistics
    {
        public ulong DatagramsReceived { get; private set; }
        public ulong DatagramsSent { get; private set; }
        public ulong DroppedWrongSource { get; private set; }
        public ulong DroppedWrongSession { get; private set; }
        public ulong DroppedSequence { get; private set; }
        public ulong DroppedMalformed { get; private set; }
        public ulong DroppedOversize { get; private set; }
        public ulong ReceiveErrors { get; private set; }
        public ulong EventsDelivered { get; private set; }
        public ulong EventsDropped { get; private set; }
        public ulong EventsCoalesced { get; private set; }
        public ulong InboundRecordsExhausted { get; private set; }
        public ulong OutboundRecordsExhausted { get; private set; }
        public ulong RepliesDropped { get; private set; }
        public ulong LargeReceivedCompleted { get; private set; }
        public ulong LargeReceivedAbandoned { get; private set; }
        public ulong LargeSentCompleted { get; private set; }
        public ulong LargeSentAbandoned { get; private set; }
        public ulong FragmentsRetransmitted { get; private set; }
        public ulong BitmapsRetransmitted { get; private set; }
        public ulong LinkUps { get; private set; }
        public ulong LinkDowns { get; private set; }
        public ulong CommandTimeouts { get; private set; }
        public ulong RequestsSent { get; private set; }
        /// <summary>Null from a library older than 1.2, which does not count it.</summary>
        public ulong? AcceptedFromOtherPort { get; private set; }

        private static readonly int FullSize = Marshal.SizeOf(typeof(N.VelkinStatistics));

        // Asks with this binding's record size; a library that refuses it
        // (older than the record) is asked again with the first version's.
        internal static Statistics Read(N.SessionHandle handle)
        {
            IntPtr buf = Marshal.AllocHGlobal(FullSize);
            try
            {
                int rc = 0;
                foreach (uint size in new[] { (uint)FullSize, N.Records.StatisticsV1Size })
                {
                    for (int i = 0; i < FullSize; i++) Marshal.WriteByte(buf, i, 0);
                    Marshal.WriteInt32(buf, 0, (int)size);
                    rc = N.NativeMethods.GetSessionStatistics(buf, handle);
                    if (rc != (int)Result.InvalidArgument) break;
                }
                VelkinException.Check(rc, "GetSessionStatistics");
                var s = (N.VelkinStatistics)Marshal.PtrToStructure(buf, typeof(N.VelkinStatistics));
                return From(s, Library.Version >= new Version(1, 2));
            }
            finally
            {
                Marshal.FreeHGlobal(buf);
            }
        }

        internal static Statistics From(N.VelkinStatistics s, bool hasV2)
        {
            var r = new Statistics();
            foreach (FieldInfo f in typeof(N.VelkinStatistics).GetFields())
            {
                if (f.FieldType != typeof(ulong)) continue; // size, reserved
                string name = char.ToUpperInvariant(f.Name[0]) + f.Name.Substring(1);
                PropertyInfo p = typeof(Statistics).GetProperty(name);
                object value = f.GetValue(s);
                if (p.PropertyType == typeof(ulong?) && !hasV2) value = null;
                p.SetValue(r, value, null);
            }
            return r;
        }
    }
}
