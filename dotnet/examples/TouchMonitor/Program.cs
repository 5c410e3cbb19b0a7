// Prints the link's changes, the devices and every touch frame of the
// touch service at ADDRESS:PORT (default 127.0.0.1:7550) until Ctrl+C.
//   mono TouchMonitor.exe [ADDRESS [PORT]]
using System;
using System.Net;
using System.Threading;
using Velkin;

internal static class Program
{
    private static int Main(string[] args)
    {
        IPAddress address = IPAddress.Loopback;
        int port = 7550;
        if (args.Length > 2 || (args.Length > 0 && !IPAddress.TryParse(args[0], out address)) ||
            (args.Length > 1 && (!int.TryParse(args[1], out port) || port < 1 || port > 65535)))
        {
            Console.Error.WriteLine("usage: TouchMonitor.exe [ADDRESS [PORT]]  (IPv4 address, port 1 to 65535)");
            return 2;
        }

        var stop = new ManualResetEvent(false);
        Console.CancelKeyPress += (s, e) => { e.Cancel = true; stop.Set(); };
        using (VelkinSession session = VelkinSession.Connect(address, port, "TouchMonitor"))
        {
            // Commands may be called from a handler: each link-up lists the devices.
            Action showLink = () =>
            {
                bool up = session.Connected;
                Console.WriteLine(up ? "link up" : "link down");
                if (!up) return;
                try
                {
                    foreach (DeviceInfo d in session.GetDevices()) Console.WriteLine("  " + d);
                }
                catch (VelkinException ex)
                {
                    Console.WriteLine("  devices: " + ex.Message);
                }
            };
            session.LinkChanged += (s, e) => showLink();
            session.DevicePlugged += (s, e) => Console.WriteLine("plugged: " + e.Device);
            session.DeviceRemoved += (s, e) => Console.WriteLine("removed: " + e.Device);
            session.DeviceStateChanged += (s, e) => Console.WriteLine("state: " + e.State);
            session.TouchFrame += (s, e) =>
            {
                Console.Write("frame of device " + e.Frame.DeviceId + ":");
                foreach (Touch t in e.Frame.Touches)
                    Console.Write(" #" + t.TouchId + " state " + t.TouchState + " at " + t.Values[1] + "," + t.Values[2] +
                                  " (" + t.Points.Length + " points)");
                Console.WriteLine();
            };
            if (session.Connected) showLink(); // came up before the handler was added
            stop.WaitOne();
            Statistics st = session.GetStatistics();
            Console.WriteLine("datagrams received " + st.DatagramsReceived + ", events dropped " + st.EventsDropped);
        }
        return 0;
    }
}
