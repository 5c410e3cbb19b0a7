// The exports of libvelkin. "velkin" is velkin.dll on Windows; on Linux the
// dll map beside the assembly (Velkin.Net.dll.config) names libvelkin.so.1
// for mono, and .NET probes libvelkin.so (see README.md).
using System;
using System.Runtime.InteropServices;

namespace Velkin.Native
{
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void ConnectStateChangeProc(int connected, IntPtr user);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void DevicePluginChangeProc(int plugged, IntPtr info, IntPtr user);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void DeviceStateChangeProc(IntPtr state, IntPtr user);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void RecvTouchPointFrameProc(IntPtr frame, IntPtr user);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void ShortcutKeyProc(int virtualKey, int scanCode, int release, IntPtr user);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void ShortcutBroadcastProc(uint messageId, UIntPtr wParam, IntPtr lParam, IntPtr user);

    internal static class NativeMethods
    {
        private const string Lib = "velkin";
        private const CallingConvention Cc = CallingConvention.Cdecl;

        [DllImport(Lib, CallingConvention = Cc)] internal static extern IntPtr GetResultText(int result);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern uint GetLibraryVersion();

        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int InitSdkUser(uint serviceAddress, int servicePort, ref ClientSettings settings,
                                               out IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc, EntryPoint = "InitSdkUser")]
        internal static extern int InitSdkUserDefault(uint serviceAddress, int servicePort, IntPtr settings,
                                                      out IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern void FreeSdkUser(ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int GetServiceInfo(ref ServiceInfo info, SessionHandle h);

        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int SetOnConnectStateChangePro(ConnectStateChangeProc fn, IntPtr user, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int SetOnDevicePluginChangePro(DevicePluginChangeProc fn, IntPtr user, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int SetOnDeviceStateChangePro(DeviceStateChangeProc fn, IntPtr user, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int SetOnRecvTouchPointFramePro(RecvTouchPointFrameProc fn, IntPtr user, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int SetShortcutSinkPro(ShortcutKeyProc key, ShortcutBroadcastProc broadcast, IntPtr user,
                                                      SessionHandle h);

        // The record's size field says how much the caller's record holds.
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int GetSessionStatistics(IntPtr stats, SessionHandle h);

        [DllImport(Lib, CallingConvention = Cc)] internal static extern int GetDeviceList(IntPtr list, ref int count, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int GetDeviceInfo(ref DeviceInfo info, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int GetDeviceState(ref DeviceState state, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int StartTouchDevice(ref DeviceState state, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int StopTouchDevice(ref DeviceState state, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int PauseTouchDevice(ref DeviceState state, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int RestartTouchDevice(uint deviceId, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int GetDeviceStatusCode(uint deviceId, byte[] buffer, ref int size, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int GetDeviceProcess(uint deviceId, out byte process, SessionHandle h);

        [DllImport(Lib, CallingConvention = Cc)] internal static extern int GetDeviceSettingConfig(ref DeviceSettingConfig c, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int GetDeviceTouchConfig(ref DeviceTouchConfig c, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int GetDeviceCalibrationConfig(ref DeviceCalibrationConfig c, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int GetDeviceAdvanceConfig(ref DeviceAdvanceConfig c, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int GetDeviceFunctionConfig(ref DeviceFunctionConfig c, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int GetDeviceHardwareDevConfig(uint deviceId, [Out] byte[] block3872, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int SetDeviceSettingsConfig(ref DeviceSettingConfig c, int flag, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int SetDeviceTouchConfig(ref DeviceTouchConfig c, int flag, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int SetDeviceCalibrationConfig(ref DeviceCalibrationConfig c, int flag, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int SetDeviceAdvanceConfig(ref DeviceAdvanceConfig c, int flag, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int SetDeviceFunctionConfig(ref DeviceFunctionConfig c, int flag, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int DeviceCalibrationFineTuning(ref CalibrationFineTuning t, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int SetDeviceHardwareDevConfig(uint deviceId, [In] byte[] block3872, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int RecoverTouchDeviceConfig(uint deviceId, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int ApplyTouchDeviceConfig(uint deviceId, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int SetClientSettings(ref ClientSettings s, SessionHandle h);

        [DllImport(Lib, CallingConvention = Cc)] internal static extern int StartTouchDeviceRecord(uint deviceId, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int CancelTouchDeviceRecord(uint deviceId, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int FinishTouchDeviceRecord(uint deviceId, [Out] ushort[] text255, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int SetDeviceTouchSystemFile(uint deviceId, [In] byte[] data, uint size, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int SetDeviceScanPatternFile(uint deviceId, [In] byte[] data, uint size, SessionHandle h);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int InitDeviceSSP(uint deviceId, SessionHandle h);
    }
}
