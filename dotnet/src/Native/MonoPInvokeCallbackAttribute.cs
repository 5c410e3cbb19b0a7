using System;

namespace Velkin.Native
{
    // Ahead-of-time compilers (Unity's IL2CPP, mono's full AOT) find the
    // static methods that native code calls by this attribute's name; its
    // namespace does not matter. Internal, so that it collides with nobody's.
    [AttributeUsage(AttributeTargets.Method)]
    internal sealed class MonoPInvokeCallbackAttribute : Attribute
    {
        public MonoPInvokeCallbackAttribute(Type delegateType) { DelegateType = delegateType; }
        public Type DelegateType { get; private set; }
    }
}
