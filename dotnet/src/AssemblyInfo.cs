using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: AssemblyTitle("Velkin.Net")]
[assembly: AssemblyDescription("C# binding of libvelkin, the Velkin touch-service client")]
[assembly: InternalsVisibleTo("Velkin.Net.Tests")]
