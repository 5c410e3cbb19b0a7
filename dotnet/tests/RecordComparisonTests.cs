// Frames as the binding delivers them equal frames as velkinctl records
// them from the same service at the same time, matched by frame number.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using System.Web.Script.Serialization;
using NUnit.Framework;

namespace Velkin.Tests
{
    [TestFixture]
    public class RecordComparisonTests
    {
        private static string Show(Touch t)
        {
            return t.TouchId + " " + t.TouchState + " " + t.Byte2 + " " + t.Byte3 + " [" + string.Join(",", t.Words) + "] [" +
                   string.Join(",", t.Values) + "] " + t.Points.Length + " [" +
                   string.Join(" ", t.Points.Select(p => p.Word0 + "/" + p.Word1 + "/" + p.X + "/" + p.Y)) + "]";
        }

        private static string Join(object list) { return string.Join(",", ((object[])list).Select(Convert.ToString)); }

        private static string Show(Dictionary<string, object> t)
        {
            var points = (object[])t["points"];
            return t["touchId"] + " " + t["touchState"] + " " + t["byte2"] + " " + t["byte3"] + " [" + Join(t["words"]) +
                   "] [" + Join(t["values"]) + "] " + t["pointCount"] + " [" +
                   string.Join(" ", points.Cast<Dictionary<string, object>>().Select(p =>
                   {
                       var w = (object[])p["words"];
                       return w[0] + "/" + w[1] + "/" + p["x"] + "/" + p["y"];
                   })) + "]";
        }

        [Test]
        public void FramesEqualVelkinctlsRecording()
        {
            using (var sim = new Sim("--devices 1 --rate 30 --fingers 3 --trail 3"))
            using (VelkinSession s = Env.Open(sim))
            {
                // Frame number (values[0], the same in every touch of a frame) -> the frame.
                var mine = new Dictionary<uint, string>();
                s.TouchFrame += (o, e) =>
                {
                    if (e.Frame.Touches.Length == 0) return;
                    string text = e.Frame.DeviceId + ": " + string.Join(" | ", e.Frame.Touches.Select(Show));
                    lock (mine)
                    {
                        mine[e.Frame.Touches[0].Values[0]] = text;
                        Monitor.PulseAll(mine);
                    }
                };
                // velkinctl creates the recording itself and refuses to replace a file that exists.
                string file = Path.Combine(Path.GetTempPath(), "velkin-record-" + Guid.NewGuid().ToString("N") + ".jsonl");
                try
                {
                    Env.Run(Env.Program("VELKIN_CTL"), "--port " + sim.Port + " --timeout 60 record " + file + " --duration 3");
                    var theirs = new Dictionary<uint, string>();
                    var json = new JavaScriptSerializer();
                    foreach (string line in File.ReadAllLines(file).Skip(1))
                    {
                        var ev = (Dictionary<string, object>)json.DeserializeObject(line);
                        if ((string)ev["event"] != "frame") continue;
                        var frame = (Dictionary<string, object>)ev["frame"];
                        var touches = ((object[])frame["touches"]).Cast<Dictionary<string, object>>().ToList();
                        if (touches.Count == 0) continue;
                        uint number = Convert.ToUInt32(((object[])touches[0]["values"])[0]);
                        theirs[number] = frame["deviceId"] + ": " + string.Join(" | ", touches.Select(Show));
                    }
                    Assert.IsNotEmpty(theirs);
                    // This session has had every frame up to velkinctl's last delivered or dropped.
                    uint theirLast = theirs.Keys.Max();
                    Wait.Until(() => mine.Keys.Any(n => n > theirLast), "a frame after velkinctl's last", mine);
                    Statistics stats = s.GetStatistics();
                    Dictionary<uint, string> copy;
                    lock (mine) copy = new Dictionary<uint, string>(mine);
                    List<uint> both = theirs.Keys.Where(copy.ContainsKey).ToList();
                    Assert.GreaterOrEqual(both.Count, 10, "frames received by both");
                    foreach (uint n in both) Assert.AreEqual(theirs[n], copy[n], "frame " + n);
                    // Within the span that both saw, a frame that velkinctl has
                    // and this session lacks must be one this session dropped.
                    uint first = both.Min(), last = both.Max();
                    int missing = theirs.Keys.Count(n => n >= first && n <= last && !copy.ContainsKey(n));
                    if (missing > 0) Assert.Greater(stats.EventsDropped, 0UL, missing + " frames missing, none dropped");
                }
                finally
                {
                    File.Delete(file);
                }
            }
        }
    }
}
