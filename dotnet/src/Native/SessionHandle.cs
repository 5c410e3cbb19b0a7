using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;

namespace Velkin.Native
{
    // The native session. Releasing it ends the session (FreeSdkUser) and
    // forgets its user value. Runs on the finalizer thread for a session
    // that was never disposed.
    internal sealed class SessionHandle : SafeHandle
    {
        private long user;

        internal SessionHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        internal void Init(IntPtr native, long id)
        {
            SetHandle(native);
            user = id;
        }

        internal long User { get { return user; } }

        protected override bool ReleaseHandle()
        {
            IntPtr h = handle;
            NativeMethods.FreeSdkUser(ref h);
            handle = IntPtr.Zero;
            UserValues.Remove(user);
            return true;
        }
    }

    // The user value handed to the library's callbacks: a number that names
    // a weak reference to its session, so that the library's registration
    // never keeps a session alive (a dropped session is finalized), and a
    // callback that comes while or after its session ends finds nothing
    // rather than a freed GCHandle. Dispose from inside a callback returns
    // before the session's threads end, and the receiver thread may still be
    // in the shortcut sink then: a number stays safe to look up; a freed
    // GCHandle would not.
    internal static class UserValues
    {
        private static readonly Dictionary<long, GCHandle> Live = new Dictionary<long, GCHandle>();
        private static long next;

        internal static long Add(object target)
        {
            long id = Interlocked.Increment(ref next);
            lock (Live) Live.Add(id, GCHandle.Alloc(target, GCHandleType.Weak));
            return id;
        }

        internal static object Find(IntPtr user)
        {
            lock (Live)
            {
                GCHandle g;
                return Live.TryGetValue((long)user, out g) ? g.Target : null;
            }
        }

        internal static bool Contains(long id)
        {
            lock (Live) return Live.ContainsKey(id);
        }

        internal static void Remove(long id)
        {
            lock (Live)
            {
                GCHandle g;
                if (Live.TryGetValue(id, out g))
                {
                    Live.Remove(id);
                    g.Free();
                }
            }
        }
    }
}
