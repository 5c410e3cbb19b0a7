// The session's commands: each blocks the calling thread (1 s timeout;
// uploads 20 s, InitSsp 60 s) and throws VelkinException on any result but
// success. Arguments are checked before anything is sent.
using System;
using System.Runtime.InteropServices;
using System.Threading;
using Velkin.Native;
using N = Velkin.Native;

namespace Velkin
{
    public sealed partial class VelkinSession
    {
        /// <summary>The most devices GetDevices asks for: as many as the service may list (its count is one byte).</summary>
        public const int MaxDevices = 255;
        public const int HardwareConfigSize = 3872;
        public const uint MaxUploadBytes = 2085117;

        private static N.DeviceState StateOf(uint deviceId) { return new N.DeviceState { deviceId = deviceId }; }

        public ServiceInfo GetServiceInfo()
        {
            var info = new N.ServiceInfo();
            VelkinException.Check(NativeMethods.GetServiceInfo(ref info, H), "GetServiceInfo");
            return new ServiceInfo(info.values);
        }

        public Statistics GetStatistics() { return Statistics.Read(H); }

        public DeviceInfo[] GetDevices()
        {
            SessionHandle h = H;
            int size = Marshal.SizeOf(typeof(N.DeviceInfo));
            IntPtr buf = Marshal.AllocHGlobal(size * MaxDevices);
            try
            {
                int count = MaxDevices;
                VelkinException.Check(NativeMethods.GetDeviceList(buf, ref count, h), "GetDeviceList");
                var list = new DeviceInfo[count];
                for (int i = 0; i < count; i++)
                    list[i] = DeviceInfo.From((N.DeviceInfo)Marshal.PtrToStructure(
                        new IntPtr(buf.ToInt64() + (long)i * size), typeof(N.DeviceInfo)));
                return list;
            }
            finally
            {
                Marshal.FreeHGlobal(buf);
            }
        }

        public DeviceInfo GetDeviceInfo(uint deviceId)
        {
            var d = new N.DeviceInfo { deviceId = deviceId };
            VelkinException.Check(NativeMethods.GetDeviceInfo(ref d, H), "GetDeviceInfo");
            return DeviceInfo.From(d);
        }

        public DeviceState GetDeviceState(uint deviceId)
        {
            N.DeviceState s = StateOf(deviceId);
            VelkinException.Check(NativeMethods.GetDeviceState(ref s, H), "GetDeviceState");
            return DeviceState.From(s);
        }

        public DeviceState StartDevice(uint deviceId)
        {
            N.DeviceState s = StateOf(deviceId);
            VelkinException.Check(NativeMethods.StartTouchDevice(ref s, H), "StartTouchDevice");
            return DeviceState.From(s);
        }

        public DeviceState StopDevice(uint deviceId)
        {
            N.DeviceState s = StateOf(deviceId);
            VelkinException.Check(NativeMethods.StopTouchDevice(ref s, H), "StopTouchDevice");
            return DeviceState.From(s);
        }

        public DeviceState PauseDevice(uint deviceId)
        {
            N.DeviceState s = StateOf(deviceId);
            VelkinException.Check(NativeMethods.PauseTouchDevice(ref s, H), "PauseTouchDevice");
            return DeviceState.From(s);
        }

        public void RestartDevice(uint deviceId)
        {
            VelkinException.Check(NativeMethods.RestartTouchDevice(deviceId, H), "RestartTouchDevice");
        }

        public byte[] GetDeviceStatusCode(uint deviceId)
        {
            SessionHandle h = H;
            var buf = new byte[1024];
            while (true)
            {
                int size = buf.Length;
                VelkinException.Check(NativeMethods.GetDeviceStatusCode(deviceId, buf, ref size, h), "GetDeviceStatusCode");
                if (size <= buf.Length)
                {
                    Array.Resize(ref buf, size);
                    return buf;
                }
                buf = new byte[size]; // grew: ask again with room for all of it
            }
        }

        /// <summary>The device's progress value (100 when velkin-sim's operation is finished).</summary>
        public int GetDeviceProcess(uint deviceId)
        {
            byte p;
            VelkinException.Check(NativeMethods.GetDeviceProcess(deviceId, out p, H), "GetDeviceProcess");
            return p;
        }

        // ------------------------------------------------------ configuration

        public SettingConfig GetSettingConfig(uint deviceId)
        {
            var c = new N.DeviceSettingConfig { deviceId = deviceId };
            VelkinException.Check(NativeMethods.GetDeviceSettingConfig(ref c, H), "GetDeviceSettingConfig");
            return SettingConfig.From(c);
        }

        public TouchConfig GetTouchConfig(uint deviceId)
        {
            var c = new N.DeviceTouchConfig { deviceId = deviceId };
            VelkinException.Check(NativeMethods.GetDeviceTouchConfig(ref c, H), "GetDeviceTouchConfig");
            return TouchConfig.From(c);
        }

        public CalibrationConfig GetCalibrationConfig(uint deviceId)
        {
            var c = new N.DeviceCalibrationConfig { deviceId = deviceId };
            VelkinException.Check(NativeMethods.GetDeviceCalibrationConfig(ref c, H), "GetDeviceCalibrationConfig");
            return CalibrationConfig.From(c);
        }

        public AdvanceConfig GetAdvanceConfig(uint deviceId)
        {
            var c = new N.DeviceAdvanceConfig { deviceId = deviceId };
            VelkinException.Check(NativeMethods.GetDeviceAdvanceConfig(ref c, H), "GetDeviceAdvanceConfig");
            return AdvanceConfig.From(c);
        }

        public FunctionConfig GetFunctionConfig(uint deviceId)
        {
            var c = new N.DeviceFunctionConfig { deviceId = deviceId };
            VelkinException.Check(NativeMethods.GetDeviceFunctionConfig(ref c, H), "GetDeviceFunctionConfig");
            return FunctionConfig.From(c);
        }

        /// <summary>The device's 3872-byte hardware block.</summary>
        public byte[] GetHardwareConfig(uint deviceId)
        {
            var block = new byte[HardwareConfigSize];
            VelkinException.Check(NativeMethods.GetDeviceHardwareDevConfig(deviceId, block, H), "GetDeviceHardwareDevConfig");
            return block;
        }

        public void SetSettingConfig(SettingConfig config, bool flag = false)
        {
            N.DeviceSettingConfig c = Checks.NotNull(config, "config").ToNative("config");
            VelkinException.Check(NativeMethods.SetDeviceSettingsConfig(ref c, flag ? 1 : 0, H), "SetDeviceSettingsConfig");
        }

        public void SetTouchConfig(TouchConfig config, bool flag = false)
        {
            N.DeviceTouchConfig c = Checks.NotNull(config, "config").ToNative("config");
            VelkinException.Check(NativeMethods.SetDeviceTouchConfig(ref c, flag ? 1 : 0, H), "SetDeviceTouchConfig");
        }

        public void SetCalibrationConfig(CalibrationConfig config, bool flag = false)
        {
            N.DeviceCalibrationConfig c = Checks.NotNull(config, "config").ToNative("config");
            VelkinException.Check(NativeMethods.SetDeviceCalibrationConfig(ref c, flag ? 1 : 0, H), "SetDeviceCalibrationConfig");
        }

        public void SetAdvanceConfig(AdvanceConfig config, bool flag = false)
        {
            N.DeviceAdvanceConfig c = Checks.NotNull(config, "config").ToNative("config");
            VelkinException.Check(NativeMethods.SetDeviceAdvanceConfig(ref c, flag ? 1 : 0, H), "SetDeviceAdvanceConfig");
        }

        public void SetFunctionConfig(FunctionConfig config, bool flag = false)
        {
            N.DeviceFunctionConfig c = Checks.NotNull(config, "config").ToNative("config");
            VelkinException.Check(NativeMethods.SetDeviceFunctionConfig(ref c, flag ? 1 : 0, H), "SetDeviceFunctionConfig");
        }

        public void FineTuneCalibration(FineTuning tuning)
        {
            N.CalibrationFineTuning t = Checks.NotNull(tuning, "tuning").ToNative("tuning");
            VelkinException.Check(NativeMethods.DeviceCalibrationFineTuning(ref t, H), "DeviceCalibrationFineTuning");
        }

        public void SetHardwareConfig(uint deviceId, byte[] block)
        {
            Checks.Length(block, HardwareConfigSize, "block");
            VelkinException.Check(NativeMethods.SetDeviceHardwareDevConfig(deviceId, block, H), "SetDeviceHardwareDevConfig");
        }

        public void RecoverConfig(uint deviceId)
        {
            VelkinException.Check(NativeMethods.RecoverTouchDeviceConfig(deviceId, H), "RecoverTouchDeviceConfig");
        }

        public void ApplyConfig(uint deviceId)
        {
            VelkinException.Check(NativeMethods.ApplyTouchDeviceConfig(deviceId, H), "ApplyTouchDeviceConfig");
        }

        /// <summary>Changes the announced client name (at most 63 UTF-16 units) and flags.</summary>
        public void SetClientSettings(string clientName, int clientFlag1 = 1, int clientFlag2 = 0)
        {
            var s = new N.ClientSettings
            {
                clientName = Text.Units(clientName, 64, MaxClientNameLength, "clientName"),
                clientFlag1 = Checks.U8(clientFlag1, "clientFlag1"), clientFlag2 = Checks.U8(clientFlag2, "clientFlag2"),
            };
            VelkinException.Check(NativeMethods.SetClientSettings(ref s, H), "SetClientSettings");
        }

        // --------------------------------------- recording, uploads and SSP

        public void StartRecord(uint deviceId)
        {
            VelkinException.Check(NativeMethods.StartTouchDeviceRecord(deviceId, H), "StartTouchDeviceRecord");
        }

        public void CancelRecord(uint deviceId)
        {
            VelkinException.Check(NativeMethods.CancelTouchDeviceRecord(deviceId, H), "CancelTouchDeviceRecord");
        }

        /// <summary>Ends the recording; returns the service's text (at most 254 units).</summary>
        public string FinishRecord(uint deviceId)
        {
            var text = new ushort[255];
            VelkinException.Check(NativeMethods.FinishTouchDeviceRecord(deviceId, text, H), "FinishTouchDeviceRecord");
            return Text.Utf16(text);
        }

        /// <summary>Uploads a touch-system file (up to MaxUploadBytes; 20 s timeout). Progress,
        /// when given, receives the device's progress values, polled beside the upload.</summary>
        public void UploadTouchSystemFile(uint deviceId, byte[] data, IProgress<int> progress = null)
        {
            Checks.NotNull(data, "data");
            SessionHandle h = H;
            WithProgress(deviceId, progress, "SetDeviceTouchSystemFile",
                         () => NativeMethods.SetDeviceTouchSystemFile(deviceId, data, (uint)data.Length, h));
        }

        public void UploadScanPatternFile(uint deviceId, byte[] data, IProgress<int> progress = null)
        {
            Checks.NotNull(data, "data");
            SessionHandle h = H;
            WithProgress(deviceId, progress, "SetDeviceScanPatternFile",
                         () => NativeMethods.SetDeviceScanPatternFile(deviceId, data, (uint)data.Length, h));
        }

        /// <summary>Runs the device's SSP initialisation (60 s timeout), with progress as for uploads.</summary>
        public void InitSsp(uint deviceId, IProgress<int> progress = null)
        {
            SessionHandle h = H;
            WithProgress(deviceId, progress, "InitDeviceSSP", () => NativeMethods.InitDeviceSSP(deviceId, h));
        }

        private static readonly TimeSpan PollInterval = TimeSpan.FromMilliseconds(100);

        // The command waits on this thread while another polls the device's
        // progress (a different reply kind: the two run side by side). Every
        // change is reported, in order, from the polling thread; after
        // success the final value is read and reported once more if new.
        private void WithProgress(uint deviceId, IProgress<int> progress, string name, Func<int> command)
        {
            if (progress == null)
            {
                VelkinException.Check(command(), name);
                return;
            }
            SessionHandle h = H;
            var done = new ManualResetEvent(false);
            int last = -1;
            Action poll = () =>
            {
                byte p;
                if (NativeMethods.GetDeviceProcess(deviceId, out p, h) == 0 && p != last)
                {
                    last = p;
                    progress.Report(p);
                }
            };
            var poller = new Thread(() =>
            {
                do
                {
                    poll();
                } while (!done.WaitOne(PollInterval));
            }) { IsBackground = true, Name = "Velkin.Net progress" };
            int rc;
            poller.Start();
            try
            {
                rc = command();
            }
            finally
            {
                done.Set();
                poller.Join();
                done.Close();
            }
            if (rc == 0) poll();
            VelkinException.Check(rc, name);
        }
    }
}
