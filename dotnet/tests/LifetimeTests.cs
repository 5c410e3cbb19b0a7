// The classic faults of a native binding, each shown against velkin-sim:
// collected callbacks, Dispose from a handler, a session never disposed,
// use after Dispose, events on the application's own thread.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Net;
using System.Threading;
using NUnit.Framework;

namespace Velkin.Tests
{
    [TestFixture]
    public class LifetimeTests
    {
        [Test]
        public void FramesKeepArrivingWhileTheCollectorRuns()
        {
            using (var sim = new Sim())
            using (VelkinSession s = Env.Open(sim))
            {
                var gate = new object();
                int frames = 0;
                s.TouchFrame += (o, e) => { lock (gate) { frames++; Monitor.PulseAll(gate); } };
                // Each round: a full collection with its finalizers, then
                // frames must still come (a collected callback would crash
                // the process or end the frames).
                for (int round = 0; round < 20; round++)
                {
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                    GC.Collect();
                    int before;
                    lock (gate) before = frames;
                    Wait.Until(() => frames >= before + 2, "frames after collection " + round, gate);
                }
            }
        }

        [Test]
        public void DisposeFromAFrameHandlerReturnsAndEndsTheEvents()
        {
            using (var sim = new Sim())
            {
                VelkinSession s = Env.Open(sim);
                long user = s.UserValue;
                var gate = new object();
                int calls = 0;
                bool returned = false;
                s.TouchFrame += (o, e) =>
                {
                    lock (gate) calls++;
                    s.Dispose();
                    lock (gate) { returned = true; Monitor.PulseAll(gate); }
                };
                Wait.Until(() => returned, "Dispose to return inside the handler", gate);
                Assert.IsTrue(s.IsDisposed);
                Assert.IsFalse(Native.UserValues.Contains(user), "FreeSdkUser was not called");
                Assert.Throws<ObjectDisposedException>(() => s.GetDevices());
                // A second session on the same service gets frames: had the
                // first one gone on, its handler would have run again by then.
                using (VelkinSession other = Env.Open(sim))
                {
                    int seen = 0;
                    other.TouchFrame += (o, e) => { lock (gate) { seen++; Monitor.PulseAll(gate); } };
                    Wait.Until(() => seen >= 10, "ten frames on a second session", gate);
                }
                lock (gate) Assert.AreEqual(1, calls);
                s.Dispose(); // idempotent
            }
        }

        // Opens a session on a thread that then ends, so that no stack slot
        // of this thread can keep it alive; returns its user value.
        private static long OpenAndDrop(Sim sim, WeakReference weak)
        {
            long user = 0;
            var t = new Thread(() =>
            {
                VelkinSession s = Env.Open(sim);
                s.TouchFrame += (o, e) => { };
                user = s.UserValue;
                weak.Target = s;
            });
            t.Start();
            t.Join();
            return user;
        }

        [Test]
        public void ASessionNeverDisposedIsEndedByTheFinalizer()
        {
            using (var sim = new Sim())
            {
                var weak = new WeakReference(null);
                long user = OpenAndDrop(sim, weak);
                Assert.IsTrue(Native.UserValues.Contains(user));
                DateTime end = DateTime.UtcNow + Env.Long;
                // The handle's finalizer calls FreeSdkUser, which removes the user value.
                while (Native.UserValues.Contains(user))
                {
                    Assert.Less(DateTime.UtcNow, end, "the session was not finalized");
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                    Thread.Sleep(50);
                }
                Assert.IsFalse(weak.IsAlive);
            }
        }

        [Test]
        public void AThrowingHandlerGoesToHandlerFailedAndEventsGoOn()
        {
            using (var sim = new Sim())
            using (VelkinSession s = Env.Open(sim))
            {
                var gate = new object();
                var failures = new List<Exception>();
                s.TouchFrame += (o, e) => { throw new InvalidOperationException("from the handler"); };
                s.HandlerFailed += (o, e) => { lock (gate) { failures.Add(e.Exception); Monitor.PulseAll(gate); } };
                Wait.Until(() => failures.Count >= 5, "five reported exceptions", gate);
                lock (gate) Assert.IsTrue(failures.All(f => f.Message == "from the handler"));
            }
        }

        [Test]
        public void EveryMethodAfterDisposeThrowsObjectDisposed()
        {
            using (var sim = new Sim("--devices 1 --rate 0"))
            {
                VelkinSession s = Env.Open(sim);
                s.Dispose();
                var calls = new Dictionary<string, Action>
                {
                    { "GetDevices", () => s.GetDevices() },
                    { "GetDeviceInfo", () => s.GetDeviceInfo(1) },
                    { "StartDevice", () => s.StartDevice(1) },
                    { "GetStatistics", () => s.GetStatistics() },
                    { "GetServiceInfo", () => s.GetServiceInfo() },
                    { "SetTouchConfig", () => s.SetTouchConfig(new TouchConfig { DeviceId = 1 }) },
                    { "UploadTouchSystemFile", () => s.UploadTouchSystemFile(1, new byte[1], new Progress<int>()) },
                    { "SetShortcutSink", () => s.SetShortcutSink(null, null) },
                    { "WaitConnected", () => s.WaitConnected(TimeSpan.Zero) },
                };
                foreach (var c in calls) Assert.Throws<ObjectDisposedException>(() => c.Value(), c.Key);
            }
        }

        [Test]
        public void EventsArriveOnTheContextsThreadInOrder()
        {
            using (var sim = new Sim("--devices 1 --rate 60 --fingers 1 --trail 1"))
            using (var ui = new QueueContext())
            using (VelkinSession s = Env.Open(sim, "nunit", ui))
            {
                var gate = new object();
                var numbers = new List<uint>();
                bool otherThread = false;
                s.TouchFrame += (o, e) =>
                {
                    lock (gate)
                    {
                        otherThread |= Thread.CurrentThread != ui.Thread;
                        if (e.Frame.Touches.Length > 0) numbers.Add(e.Frame.Touches[0].Values[0]);
                        Monitor.PulseAll(gate);
                    }
                };
                Wait.Until(() => numbers.Count >= 30, "thirty frames", gate);
                // Dispose on the context's thread: Post never waits for it.
                var disposed = new ManualResetEvent(false);
                ui.Post(_ => { s.Dispose(); disposed.Set(); }, null);
                Assert.IsTrue(disposed.WaitOne(Env.Long));
                lock (gate)
                {
                    Assert.IsFalse(otherThread);
                    CollectionAssert.IsOrdered(numbers);
                    Assert.AreEqual(numbers.Count, numbers.Distinct().Count());
                }
                Assert.AreEqual(0, ui.Sends);
            }
        }
    }
}
