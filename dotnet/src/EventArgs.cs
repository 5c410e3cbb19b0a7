using System;

namespace Velkin
{
    public sealed class LinkChangedEventArgs : EventArgs
    {
        internal LinkChangedEventArgs(bool connected) { Connected = connected; }
        public bool Connected { get; private set; }
    }

    public sealed class DeviceEventArgs : EventArgs
    {
        internal DeviceEventArgs(DeviceInfo device) { Device = device; }
        public DeviceInfo Device { get; private set; }
    }

    public sealed class DeviceStateEventArgs : EventArgs
    {
        internal DeviceStateEventArgs(DeviceState state) { State = state; }
        public DeviceState State { get; private set; }
    }

    public sealed class TouchFrameEventArgs : EventArgs
    {
        internal TouchFrameEventArgs(TouchFrame frame) { Frame = frame; }
        public TouchFrame Frame { get; private set; }
    }

    public sealed class HandlerFailedEventArgs : EventArgs
    {
        internal HandlerFailedEventArgs(Exception exception) { Exception = exception; }
        public Exception Exception { get; private set; }
    }

    /// <summary>A shortcut key action: one key stroke.</summary>
    public struct ShortcutKey
    {
        internal ShortcutKey(int virtualKey, int scanCode, bool release) : this()
        {
            VirtualKey = virtualKey; ScanCode = scanCode; Release = release;
        }
        public int VirtualKey { get; private set; }
        public int ScanCode { get; private set; }
        public bool Release { get; private set; }
    }

    /// <summary>A shortcut broadcast: the registered window message with its parameters.</summary>
    public struct ShortcutBroadcast
    {
        internal ShortcutBroadcast(uint messageId, ulong wParam, long lParam) : this()
        {
            MessageId = messageId; WParam = wParam; LParam = lParam;
        }
        public uint MessageId { get; private set; }
        public ulong WParam { get; private set; }
        public long LParam { get; private set; }
    }
}
