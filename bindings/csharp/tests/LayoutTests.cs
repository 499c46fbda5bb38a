// The records and enums against the header: sizes, offsets, field order and
// widths, and every enumerator's value.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using NUnit.Framework;

namespace Orrery.Tests
{
    [TestFixture]
    public class LayoutTests
    {
        private static readonly string[] Records =
            { "Vector3d", "Quaterniond", "BodyData", "SimulationParameters", "CollisionRecord" };

        private static readonly Dictionary<string, int> CTypeWidths = new Dictionary<string, int> {
            { "int32_t", 4 }, { "uint32_t", 4 }, { "BodyId", 4 }, { "uint8_t", 1 }, { "double", 8 },
            { "Vector3d", 24 }, { "Quaterniond", 32 }
        };

        private static Type Managed(string record)
        {
            Type type = typeof(BodyData).Assembly.GetType("Orrery." + record);
            Assert.That(type, Is.Not.Null, "the binding has no record " + record);
            return type;
        }

        private static int MarshalledWidth(Type type)
        {
            return Marshal.SizeOf(type.IsEnum ? Enum.GetUnderlyingType(type) : type);
        }

        [Test]
        public void TheHeaderPinsEveryRecord()
        {
            // Guards the parsing: an empty match would let every test below pass.
            CollectionAssert.AreEquivalent(Records, Header.Sizes().Keys);
            CollectionAssert.AreEquivalent(new[] { "BodyData", "SimulationParameters", "CollisionRecord" },
                                           Header.Offsets().Select(o => o.Item1).Distinct());
        }

        [TestCaseSource("Records")]
        public void SizeIsTheHeaders(string record)
        {
            Assert.That(Marshal.SizeOf(Managed(record)), Is.EqualTo(Header.Sizes()[record]));
        }

        [Test]
        public void EveryAssertedOffsetIsTheHeaders()
        {
            foreach (Tuple<string, string, int> offset in Header.Offsets())
            {
                Assert.That((int)Marshal.OffsetOf(Managed(offset.Item1), offset.Item2), Is.EqualTo(offset.Item3),
                            offset.Item1 + "." + offset.Item2);
            }
        }

        // The reserved fields have no assertion in the header; comparing the
        // complete field order and every field's width covers them too.
        [TestCaseSource("Records")]
        public void FieldsFollowTheHeaderInOrderWithItsWidths(string record)
        {
            Type type = Managed(record);
            List<HeaderField> declared = Header.Fields(record);
            FieldInfo[] fields = type.GetFields(BindingFlags.Public | BindingFlags.Instance)
                .OrderBy(f => (int)Marshal.OffsetOf(type, f.Name)).ToArray();
            CollectionAssert.AreEqual(declared.Select(f => f.Name), fields.Select(f => f.Name));
            int size = Marshal.SizeOf(type);
            for (int k = 0; k < fields.Length; ++k)
            {
                int start = (int)Marshal.OffsetOf(type, fields[k].Name);
                int end = k + 1 < fields.Length ? (int)Marshal.OffsetOf(type, fields[k + 1].Name) : size;
                int expected = CTypeWidths[declared[k].Type] * Math.Max(1, declared[k].ArrayLength);
                Assert.That(end - start, Is.EqualTo(expected), record + "." + fields[k].Name + " span");
                Assert.That(MarshalledWidth(fields[k].FieldType), Is.EqualTo(expected), record + "." + fields[k].Name);
            }
        }

        [Test]
        public void RecordsAreBlittable()
        {
            // Only blittable records are pinned instead of copied; a pinned
            // handle can be taken only of those.
            foreach (string record in Records)
            {
                object value = Activator.CreateInstance(Managed(record));
                GCHandle pinned = GCHandle.Alloc(value, GCHandleType.Pinned);
                pinned.Free();
            }
        }

        private static IEnumerable<TestCaseData> Enums()
        {
            yield return new TestCaseData(typeof(BodyDataFields), "BodyDataFields_").SetName("BodyDataFields");
            yield return new TestCaseData(typeof(BodyFlags), "BodyFlags_").SetName("BodyFlags");
            yield return new TestCaseData(typeof(IntegratorType), "ORRERY_INTEGRATOR_").SetName("IntegratorType");
        }

        [TestCaseSource("Enums")]
        public void EnumMatchesTheHeader(Type managed, string prefix)
        {
            Dictionary<string, long> header = Header.Enumerators(prefix);
            Assert.That(header, Is.Not.Empty);
            // Header names are PascalCase or UPPER_SNAKE_CASE; compare without case and underscores.
            Func<string, string> key = name => name.Replace("_", "").ToUpperInvariant();
            var expected = header.ToDictionary(e => key(e.Key), e => e.Value);
            var actual = Enum.GetNames(managed).Where(n => n != "None")
                .ToDictionary(n => key(n), n => Convert.ToInt64(Enum.Parse(managed, n)));
            CollectionAssert.AreEquivalent(expected, actual);
        }

        [Test]
        public void EnumsHaveTheHeadersWidths()
        {
            Assert.That(Enum.GetUnderlyingType(typeof(BodyDataFields)), Is.EqualTo(typeof(uint)));
            Assert.That(Enum.GetUnderlyingType(typeof(BodyFlags)), Is.EqualTo(typeof(uint)));
            Assert.That(Enum.GetUnderlyingType(typeof(IntegratorType)), Is.EqualTo(typeof(int)));
        }

        [Test]
        public void VersionIsTheHeaders()
        {
            Assert.That(Native.VersionMajor, Is.EqualTo(Header.Macro("ORRERY_VERSION_MAJOR")));
            Assert.That(Native.VersionMinor, Is.EqualTo(Header.Macro("ORRERY_VERSION_MINOR")));
            Assert.That(Native.VersionPatch, Is.EqualTo(Header.Macro("ORRERY_VERSION_PATCH")));
        }

        [Test]
        public void NoneIsTheHeadersValue()
        {
            Assert.That((long)Native.None, Is.EqualTo(Header.Macro("ORRERY_NONE")));
            Assert.That(unchecked((uint)Native.NoBody), Is.EqualTo(Native.None));
        }
    }
}
