using System;
using System.Runtime.InteropServices;
using Velkin.Native;

namespace Velkin
{
    /// <summary>The library's result codes (velkin.h). Any other value is a
    /// status passed through unchanged from the service.</summary>
    public enum Result
    {
        Ok = 0,
        NullHandle = 2,
        AlreadyInitialised = 3,
        SendFailed = 4,
        NotConnected = 5,
        Timeout = 8,
        SocketStartup = 12,
        BindFailed = 13,
        BadReply = 14,
        TooLarge = 15,
        InvalidArgument = 16,
    }

    /// <summary>A command failed: <see cref="Result"/> is its code (a
    /// <see cref="Velkin.Result"/> name, or a service status), the message
    /// names the export and the library's own text for the code.</summary>
    public class VelkinException : Exception
    {
        public VelkinException(Result result, string function)
            : base(function + ": " + Library.ResultText(result) + " (" + (int)result + ")")
        {
            Result = result;
            Function = function;
        }

        public Result Result { get; private set; }
        /// <summary>The export that failed, such as "GetDeviceInfo".</summary>
        public string Function { get; private set; }

        internal static void Check(int rc, string function)
        {
            if (rc == 0) return;
            var r = (Result)rc;
            if (r == Result.Timeout) throw new VelkinTimeoutException(function);
            if (r == Result.NotConnected) throw new VelkinNotConnectedException(function);
            throw new VelkinException(r, function);
        }
    }

    /// <summary>No matching reply came within the command's timeout.</summary>
    public class VelkinTimeoutException : VelkinException
    {
        public VelkinTimeoutException(string function) : base(Result.Timeout, function) { }
    }

    /// <summary>The link to the service is down; nothing was sent.</summary>
    public class VelkinNotConnectedException : VelkinException
    {
        public VelkinNotConnectedException(string function) : base(Result.NotConnected, function) { }
    }

    /// <summary>The loaded native library.</summary>
    public static class Library
    {
        /// <summary>The major version of libvelkin this binding is written for.</summary>
        public const int ExpectedMajor = 1;

        private static readonly object Gate = new object();
        private static bool checkedVersion;

        /// <summary>The running library's version.</summary>
        public static Version Version
        {
            get
            {
                uint v = NativeMethods.GetLibraryVersion();
                return new Version((int)(v >> 16), (int)((v >> 8) & 0xFF), (int)(v & 0xFF));
            }
        }

        /// <summary>The library's fixed English text for a result code.</summary>
        public static string ResultText(Result result)
        {
            return Marshal.PtrToStringAnsi(NativeMethods.GetResultText((int)result));
        }

        // Once per process, before the first session: a library of another
        // major version has another interface.
        internal static void EnsureCompatible()
        {
            lock (Gate)
            {
                if (checkedVersion) return;
                Version v = Version;
                if (v.Major != ExpectedMajor)
                    throw new NotSupportedException("libvelkin " + v + " is loaded, but Velkin.Net needs major version "
                                                    + ExpectedMajor);
                checkedVersion = true;
            }
        }
    }
}
