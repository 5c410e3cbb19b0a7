// Bad arguments: ArgumentExceptions naming the argument or field, and
// nothing sent.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Net;
using NUnit.Framework;

namespace Velkin.Tests
{
    [TestFixture]
    public class ArgumentTests
    {
        private Sim sim;
        private VelkinSession session;

        [TestFixtureSetUp]
        public void Open()
        {
            sim = new Sim("--devices 1 --rate 0");
            session = Env.Open(sim);
        }

        [TestFixtureTearDown]
        public void Close()
        {
            if (session != null) session.Dispose();
            if (sim != null) sim.Dispose();
        }

        private static IEnumerable<TestCaseData> BadConnects()
        {
            yield return new TestCaseData(null, 7550, null, typeof(ArgumentNullException), "address");
            yield return new TestCaseData("::1", 7550, null, typeof(ArgumentException), "address");
            yield return new TestCaseData("127.0.0.1", 65536, null, typeof(ArgumentOutOfRangeException), "port");
            yield return new TestCaseData("127.0.0.1", -1, null, typeof(ArgumentOutOfRangeException), "port");
            yield return new TestCaseData("127.0.0.1", 7550, new string('n', 64), typeof(ArgumentException), "clientName");
        }

        [TestCaseSource("BadConnects")]
        public void ConnectRefuses(string address, int port, string name, Type exception, string param)
        {
            var e = (ArgumentException)Assert.Throws(exception, () =>
                VelkinSession.Connect(address == null ? null : IPAddress.Parse(address), port, name));
            Assert.AreEqual(param, e.ParamName);
        }

        private static IEnumerable<TestCaseData> BadCommands()
        {
            Func<string, Action<VelkinSession>, TestCaseData> c = (field, call) => new TestCaseData(call, field).SetName(field);
            yield return c("config.SettingWord1", s => s.SetSettingConfig(new SettingConfig { DeviceId = 1, SettingWord1 = 70000 }));
            yield return c("config.SettingBytes", s => s.SetSettingConfig(new SettingConfig { SettingBytes = new byte[4] }));
            yield return c("config.TouchByte", s => s.SetTouchConfig(new TouchConfig { TouchByte = 256 }));
            yield return c("config.Entries.Count", s => s.SetTouchConfig(new TouchConfig
            {
                Entries = Enumerable.Range(0, 33).Select(i => new TouchConfigEntry()).ToList(),
            }));
            yield return c("config.Entries[1].Values[3]", s => s.SetTouchConfig(new TouchConfig
            {
                Entries = { new TouchConfigEntry(), new TouchConfigEntry { Values = new[] { 0, 0, 0, -1 } } },
            }));
            yield return c("config.Entries[0].Words[5]", s => s.SetCalibrationConfig(new CalibrationConfig
            {
                Entries = { new CalibrationEntry { Words = new[] { 0, 0, 0, 0, 0, 65536 } } },
            }));
            yield return c("config.Words[0]", s => s.SetAdvanceConfig(new AdvanceConfig { Words = new[] { -5, 0 } }));
            yield return c("config.Bytes", s => s.SetFunctionConfig(new FunctionConfig { Bytes = null }));
            yield return c("tuning.Params", s => s.FineTuneCalibration(new FineTuning { Params = new byte[4] }));
            yield return c("config", s => s.SetAdvanceConfig(null));
            yield return c("block", s => s.SetHardwareConfig(1, new byte[3871]));
            yield return c("data", s => s.UploadTouchSystemFile(1, null));
            yield return c("clientName", s => s.SetClientSettings(new string('n', 64)));
            yield return c("clientFlag2", s => s.SetClientSettings("ok", 1, 256));
        }

        [TestCaseSource("BadCommands")]
        public void CommandRefusesAndSendsNothing(Action<VelkinSession> call, string field)
        {
            ulong sent = session.GetStatistics().RequestsSent;
            var e = Assert.Catch<ArgumentException>(() => call(session));
            Assert.AreEqual(field, e.ParamName);
            if (e is ArgumentOutOfRangeException) StringAssert.Contains(field + ": ", e.Message);
            Assert.AreEqual(sent, session.GetStatistics().RequestsSent);
        }
    }
}
