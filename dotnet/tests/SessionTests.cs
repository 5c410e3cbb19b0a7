// The binding against velkin-sim, as an application uses it.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Net;
using System.Reflection;
using System.Threading;
using System.Web.Script.Serialization;
using NUnit.Framework;

namespace Velkin.Tests
{
    [TestFixture]
    public class SessionTests
    {
        [Test]
        public void DevicesEqualWhatVelkinctlLists()
        {
            using (var sim = new Sim())
            using (VelkinSession s = Env.Open(sim))
            {
                DeviceInfo[] devices = s.GetDevices();
                string json = Env.Run(Env.Program("VELKIN_CTL"), "--port " + sim.Port + " --timeout 60 list --json");
                var listed = (object[])new JavaScriptSerializer().DeserializeObject(json);
                Assert.AreEqual(2, devices.Length);
                Assert.AreEqual(listed.Length, devices.Length);
                for (int i = 0; i < devices.Length; i++)
                {
                    var d = (Dictionary<string, object>)listed[i];
                    // Every field velkinctl prints, by its name.
                    Assert.AreEqual(17, d.Count);
                    foreach (KeyValuePair<string, object> field in d)
                        Assert.AreEqual(Show(field.Value), Show(FieldOf(devices[i], field.Key)),
                                        "device " + i + " " + field.Key);
                }
                Assert.AreEqual("Velkin Touch 2", devices[1].Name);
                Assert.AreEqual(Show(devices[1]), Show(s.GetDeviceInfo(2)));
                Assert.AreEqual(4, s.GetServiceInfo().Values.Length);
            }
        }

        // A managed record's field by its C name, as velkinctl prints it.
        private static object FieldOf(DeviceInfo d, string name)
        {
            PropertyInfo p = typeof(DeviceInfo).GetProperty(char.ToUpperInvariant(name[0]) + name.Substring(1));
            Assert.IsNotNull(p, name);
            object v = p.GetValue(d, null);
            if (v is byte[]) return BitConverter.ToString((byte[])v).Replace("-", "").ToLowerInvariant();
            if (v is bool) return (bool)v ? 1 : 0;
            if (v is Enum) return Convert.ToInt64(v);
            return v;
        }

        private static string Show(object v)
        {
            var a = v as System.Collections.IEnumerable;
            if (a != null && !(v is string)) return "[" + string.Join(",", a.Cast<object>().Select(Show)) + "]";
            if (v is DeviceInfo)
                return string.Join(";", typeof(DeviceInfo).GetProperties().Select(p => p.Name + "=" + Show(p.GetValue(v, null))));
            return Convert.ToString(v is Enum ? Convert.ToInt64(v) : v, System.Globalization.CultureInfo.InvariantCulture);
        }

        [Test]
        public void EveryCommand()
        {
            using (var sim = new Sim())
            using (VelkinSession s = Env.Open(sim))
            {
                DeviceState stopped = s.StopDevice(1);
                Assert.AreEqual(1, stopped.DeviceId);
                Assert.AreEqual(stopped.RunState, s.GetDeviceState(1).RunState);
                DeviceState started = s.StartDevice(1);
                Assert.AreEqual(2, (int)started.RunState);
                Assert.AreEqual(RunState.Paused, s.PauseDevice(1).RunState);
                s.RestartDevice(1);
                Assert.Greater(s.GetDeviceStatusCode(1).Length, 4);
                s.FineTuneCalibration(new FineTuning { DeviceId = 1, Params = new byte[] { 1, 2, 3 } });
                s.RecoverConfig(1);
                s.ApplyConfig(1);
                s.StartRecord(1);
                StringAssert.StartsWith("rec_VLK000000000001", s.FinishRecord(1));
                s.StartRecord(1);
                s.CancelRecord(1);
                s.SetClientSettings(new string('x', 63), 1, 0);

                var e = Assert.Throws<VelkinException>(() => s.GetDeviceInfo(99));
                Assert.AreEqual(101, (int)e.Result);
                StringAssert.Contains("GetDeviceInfo", e.Message);
                StringAssert.Contains(Library.ResultText(e.Result), e.Message);

                Statistics st = s.GetStatistics();
                Assert.Greater(st.RequestsSent, 10UL);
                Assert.GreaterOrEqual(st.LinkUps, 1UL);
                Assert.AreEqual(Library.Version >= new Version(1, 2), st.AcceptedFromOtherPort.HasValue);

                // InitSsp blocks; its progress is polled beside it and ends at 100.
                var progress = new Recorder();
                s.InitSsp(1, progress);
                Assert.AreEqual(100, progress.Values.Last());
                Assert.AreEqual(100, s.GetDeviceProcess(1));
            }
        }

        // IProgress<int> that keeps every report (reported from the polling thread).
        private sealed class Recorder : IProgress<int>
        {
            public readonly List<int> Values = new List<int>();
            public void Report(int value) { lock (Values) Values.Add(value); }
        }

        [Test]
        public void ConfigurationRoundTrips()
        {
            using (var sim = new Sim())
            using (VelkinSession s = Env.Open(sim))
            {
                var touch = new TouchConfig
                {
                    DeviceId = 2, TouchByte = 7,
                    Entries = Enumerable.Range(0, 32).Select(i => new TouchConfigEntry
                    {
                        EntryByte = i, Values = new[] { i, i + 1, 0xFFFF, 300 + i },
                    }).ToList(),
                };
                s.SetTouchConfig(touch, true);
                Assert.AreEqual(touch.ToString(), s.GetTouchConfig(2).ToString());

                var calibration = new CalibrationConfig { DeviceId = 1 };
                calibration.Entries.Add(new CalibrationEntry
                {
                    Head = new byte[] { 1, 2, 3 }, Values = new uint[] { 0, 1, 2, 3, 4, 5, 6, 0xFFFFFFFF },
                    Flags = new byte[] { 0, 1, 0, 1 }, Words = new[] { 9, 9, 9, 9, 9, 65535 },
                });
                s.SetCalibrationConfig(calibration);
                Assert.AreEqual(calibration.ToString(), s.GetCalibrationConfig(1).ToString());

                var setting = new SettingConfig
                {
                    DeviceId = 1, SettingBytes = new byte[] { 5, 4, 3, 2, 1 }, SettingValue = 0xDEADBEEF,
                    SettingWord1 = 1, SettingWord2 = 65535,
                };
                s.SetSettingConfig(setting);
                Assert.AreEqual(setting.ToString(), s.GetSettingConfig(1).ToString());

                var advance = new AdvanceConfig { DeviceId = 1, Bytes = new byte[] { 1, 2, 3 }, Words = new[] { 4, 0xFFFF } };
                s.SetAdvanceConfig(advance);
                Assert.AreEqual(advance.ToString(), s.GetAdvanceConfig(1).ToString());

                var function = new FunctionConfig { DeviceId = 2, Bytes = new byte[] { 7, 8 } };
                s.SetFunctionConfig(function, true);
                Assert.AreEqual(function.ToString(), s.GetFunctionConfig(2).ToString());

                byte[] block = Enumerable.Range(0, VelkinSession.HardwareConfigSize).Select(i => (byte)(i % 251)).ToArray();
                s.SetHardwareConfig(2, block);
                CollectionAssert.AreEqual(block, s.GetHardwareConfig(2));
            }
        }

        [Test]
        public void UploadReachesAHundredThroughItsProgressReports()
        {
            using (var sim = new Sim())
            using (VelkinSession s = Env.Open(sim))
            {
                var progress = new Recorder();
                byte[] file = Enumerable.Range(0, 200000).Select(i => (byte)i).ToArray(); // in fragments
                s.UploadTouchSystemFile(1, file, progress);
                Assert.AreEqual(100, progress.Values.Last());
                // Every change reported once, in order.
                for (int i = 1; i < progress.Values.Count; i++) Assert.AreNotEqual(progress.Values[i - 1], progress.Values[i]);
                s.UploadScanPatternFile(1, new byte[0]);
                var e = Assert.Throws<VelkinException>(() => s.UploadScanPatternFile(1, new byte[VelkinSession.MaxUploadBytes + 1]));
                Assert.AreEqual(Result.TooLarge, e.Result);
            }
        }

        [Test]
        public void FramesCarryTheSimulatorsTouchesAndPaths()
        {
            using (var sim = new Sim())
            using (VelkinSession s = Env.Open(sim))
            {
                var frames = new List<TouchFrame>();
                s.TouchFrame += (o, e) =>
                {
                    lock (frames)
                    {
                        if (e.Frame.Touches.Length > 0) frames.Add(e.Frame);
                        Monitor.PulseAll(frames);
                    }
                };
                Wait.Until(() => frames.Count >= 10, "ten frames", frames);
                List<TouchFrame> kept;
                lock (frames) kept = frames.Take(10).ToList();
                // Kept frames are copies: each still holds its own frame number (values[0]).
                List<uint> numbers = kept.Select(f => f.Touches[0].Values[0]).ToList();
                CollectionAssert.IsOrdered(numbers);
                Assert.AreEqual(10, numbers.Distinct().Count());
                foreach (TouchFrame f in kept)
                {
                    Assert.AreEqual(1, f.DeviceId);
                    foreach (Touch t in f.Touches)
                    {
                        if (t.TouchState == 2) continue; // lifted: no path
                        // The path's last point is the finger's position.
                        Assert.IsNotEmpty(t.Points);
                        Assert.LessOrEqual(t.Points.Length, 4);
                        Assert.AreEqual(t.Values[1], (uint)t.Points.Last().X);
                        Assert.AreEqual(t.Values[2], (uint)t.Points.Last().Y);
                    }
                }
            }
        }

        [Test]
        public void PlugAndStateEventsAndShortcuts()
        {
            const string script = "+0.3 unplug 2\n+0.3 plug 2\n+0.3 state 2 5 code=7 flag=1 value=0x1234\n" +
                                  "+0.3 keys - 0x1D11\n+0.3 broadcast 7\n+0.3 state 2 2\n+0.3 repeat\n";
            using (var sim = new Sim("--devices 2 --rate 0", 0, script))
            using (VelkinSession s = VelkinSession.Connect(IPAddress.Loopback, sim.Port))
            {
                var gate = new object();
                DeviceInfo plugged = null, removed = null;
                DeviceState paused = null;
                ShortcutKey? key = null;
                ShortcutBroadcast? broadcast = null;
                Action<Action> locked = a => { lock (gate) { a(); Monitor.PulseAll(gate); } };
                s.DevicePlugged += (o, e) => locked(() => plugged = e.Device);
                s.DeviceRemoved += (o, e) => locked(() => removed = e.Device);
                s.DeviceStateChanged += (o, e) => locked(() => { if (e.State.RunState == RunState.Paused) paused = e.State; });
                s.SetShortcutSink(k => locked(() => key = key ?? k), b => locked(() => broadcast = b));
                Wait.Until(() => plugged != null && removed != null && paused != null && key != null && broadcast != null,
                           "plug, removal, state and shortcut events", gate);
                Assert.AreEqual("Velkin Touch 2", plugged.Name);
                Assert.AreEqual(2, removed.DeviceId);
                Assert.AreEqual("device 2 run state 5 code 7 flag 1 value 4660", paused.ToString());
                Assert.AreEqual(DeviceError.DataUnstable, paused.StateCode);
                Assert.AreEqual(0x11, key.Value.VirtualKey);
                Assert.AreEqual(0x1D, key.Value.ScanCode);
                Assert.AreEqual(7L, broadcast.Value.LParam + (long)broadcast.Value.WParam);
            }
        }

        [Test]
        public void LinkGoesDownAndComesBackAcrossAServiceRestart()
        {
            var sim = new Sim();
            int port = sim.Port;
            using (VelkinSession s = Env.Open(sim))
            {
                var links = new List<bool>();
                s.LinkChanged += (o, e) => { lock (links) { links.Add(e.Connected); Monitor.PulseAll(links); } };
                // On a busy machine the link may also drop and come back by
                // itself (silence): judge by the last event, and the order.
                sim.Dispose(); // says goodbye: the link goes down at once
                Wait.Until(() => links.Count > 0 && !links.Last(), "the link to go down", links);
                Assert.IsFalse(s.Connected);
                Assert.Throws<VelkinNotConnectedException>(() => s.GetDevices());
                using (var again = new Sim("--devices 1 --rate 0", port))
                {
                    Wait.Until(() => links.Last(), "the link to come back", links);
                    lock (links)
                        for (int i = 1; i < links.Count; i++) Assert.AreNotEqual(links[i - 1], links[i], "link events alternate");
                    Assert.AreEqual(1, s.GetDevices().Length);
                    Assert.GreaterOrEqual(s.GetStatistics().LinkDowns, 1UL);
                }
            }
        }
    }
}
