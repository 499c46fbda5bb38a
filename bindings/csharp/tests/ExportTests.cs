// Every export's declaration against its prototype in the header: the same
// fifteen names, and for every result and parameter a managed type of the
// same width and passing (by value, by reference, as an array).
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using NUnit.Framework;

namespace Orrery.Tests
{
    [TestFixture]
    public class ExportTests
    {
        // The C types of the prototypes and the managed types that pass them
        // unchanged. Enums stand for their underlying type.
        private static readonly Dictionary<string, Type[]> Passing = new Dictionary<string, Type[]> {
            { "int32_t", new[] { typeof(int) } },
            { "BodyId", new[] { typeof(int) } },
            { "IntegratorType", new[] { typeof(int) } },
            { "uint32_t", new[] { typeof(uint) } },
            { "uint8_t", new[] { typeof(byte) } },
            { "double", new[] { typeof(double) } },
            { "OrreryLayer", new[] { typeof(LayerHandle), typeof(IntPtr) } },
            { "const char*", new[] { typeof(IntPtr) } },
            { "const BodyData*", new[] { typeof(BodyData).MakeByRefType() } },
            { "BodyData*", new[] { typeof(BodyData).MakeByRefType() } },
            { "const SimulationParameters*", new[] { typeof(SimulationParameters).MakeByRefType() } },
            { "CollisionRecord*", new[] { typeof(CollisionRecord[]) } },
            { "int32_t*", new[] { typeof(int).MakeByRefType() } },
            { "BodyId*", new[] { typeof(int).MakeByRefType() } },
            { "double*", new[] { typeof(double).MakeByRefType() } },
        };

        private static Dictionary<string, MethodInfo> Declared()
        {
            return typeof(Native).GetMethods(BindingFlags.Public | BindingFlags.Static)
                .Where(m => m.GetCustomAttributes(typeof(DllImportAttribute), false).Length > 0)
                .ToDictionary(m => m.Name);
        }

        private static Type Underlying(Type type)
        {
            if (type.IsByRef && type.GetElementType().IsEnum)
            {
                return Enum.GetUnderlyingType(type.GetElementType()).MakeByRefType();
            }
            return type.IsEnum ? Enum.GetUnderlyingType(type) : type;
        }

        [Test]
        public void TheSameExportsAsTheHeader()
        {
            List<HeaderExport> header = Header.Exports();
            Assert.That(header.Count, Is.EqualTo(15), "exports found in the header");
            CollectionAssert.AreEquivalent(header.Select(e => e.Name), Declared().Keys);
        }

        [Test]
        public void EveryExportHasTheHeadersWidths()
        {
            Dictionary<string, MethodInfo> declared = Declared();
            foreach (HeaderExport export in Header.Exports())
            {
                MethodInfo method = declared[export.Name];
                Assert.That(Passing[export.ResultType], Has.Member(Underlying(method.ReturnType)),
                            export.Name + " result");
                ParameterInfo[] parameters = method.GetParameters();
                Assert.That(parameters.Length, Is.EqualTo(export.Parameters.Count), export.Name + " parameters");
                for (int k = 0; k < parameters.Length; ++k)
                {
                    HeaderParameter expected = export.Parameters[k];
                    Assert.That(Passing[expected.Type], Has.Member(Underlying(parameters[k].ParameterType)),
                                export.Name + "(" + expected.Name + ")");
                }
            }
        }

        [Test]
        public void EveryExportIsCdeclFromTheOrreryLibrary()
        {
            foreach (MethodInfo method in Declared().Values)
            {
                var import = (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false)[0];
                Assert.That(import.Value, Is.EqualTo("orrery"), method.Name);
                Assert.That(import.CallingConvention, Is.EqualTo(CallingConvention.Cdecl), method.Name);
            }
        }

        [TestCase(0)]
        [TestCase(1)]
        [TestCase(-1)]
        [TestCase(int.MaxValue)]
        [TestCase(int.MinValue)]
        public void PingReturnsItsArgument(int value)
        {
            Assert.That(Library.Ping(value), Is.EqualTo(value));
        }

        [Test]
        public void BuildTimeIsAStableStamp()
        {
            string first = Library.BuildTime;
            StringAssert.IsMatch(@"^[A-Z][a-z]{2} [ 0-9]\d \d{4} \d{2}:\d{2}:\d{2}$", first);
            Assert.That(Library.BuildTime, Is.EqualTo(first));
        }
    }
}
