// What include/orrery/orrery.h states, read from the header itself, so the
// binding is checked against the contract and not against a copy of it.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text.RegularExpressions;

namespace Orrery.Tests
{
    internal sealed class HeaderField
    {
        public string Type;
        public string Name;
        public int ArrayLength;  // 0 for a scalar field
    }

    internal sealed class HeaderParameter
    {
        public string Type;  // e.g. "const BodyData*", "uint32_t"
        public string Name;
    }

    internal sealed class HeaderExport
    {
        public string ResultType;
        public string Name;
        public List<HeaderParameter> Parameters;
    }

    internal static class Header
    {
        private static string text;

        public static string Text
        {
            get
            {
                if (text == null)
                {
                    string path = Environment.GetEnvironmentVariable("ORRERY_HEADER");
                    if (string.IsNullOrEmpty(path)) throw new InvalidOperationException("ORRERY_HEADER names no header");
                    text = File.ReadAllText(path);
                }
                return text;
            }
        }

        /// <summary>sizeof(record) from the static assertions.</summary>
        public static Dictionary<string, int> Sizes()
        {
            return Regex.Matches(Text, @"sizeof\((\w+)\) == (\d+)").Cast<Match>()
                .ToDictionary(m => m.Groups[1].Value, m => int.Parse(m.Groups[2].Value));
        }

        /// <summary>(record, field, offset) from the static assertions.</summary>
        public static List<Tuple<string, string, int>> Offsets()
        {
            return Regex.Matches(Text, @"offsetof\((\w+), (\w+)\) == (\d+)").Cast<Match>()
                .Select(m => Tuple.Create(m.Groups[1].Value, m.Groups[2].Value, int.Parse(m.Groups[3].Value)))
                .ToList();
        }

        /// <summary>The fields of "typedef struct name { ... } name;", in order.</summary>
        public static List<HeaderField> Fields(string record)
        {
            Match body = Regex.Match(Text, @"typedef struct " + record + @" \{(.*?)\} " + record + ";",
                                     RegexOptions.Singleline);
            if (!body.Success) throw new InvalidOperationException("no struct " + record + " in the header");
            string code = Regex.Replace(body.Groups[1].Value, @"/\*.*?\*/", "", RegexOptions.Singleline);
            return Regex.Matches(code, @"(\w+)\s+(\w+)(?:\[(\d+)\])?;").Cast<Match>()
                .Select(m => new HeaderField {
                    Type = m.Groups[1].Value,
                    Name = m.Groups[2].Value,
                    ArrayLength = m.Groups[3].Success ? int.Parse(m.Groups[3].Value) : 0
                })
                .ToList();
        }

        /// <summary>The enumerators PREFIX_Name = value (with or without a u suffix).</summary>
        public static Dictionary<string, long> Enumerators(string prefix)
        {
            return Regex.Matches(Text, @"\b" + prefix + @"(\w+) = (\d+)u?\b").Cast<Match>()
                .ToDictionary(m => m.Groups[1].Value, m => long.Parse(m.Groups[2].Value));
        }

        /// <summary>The value of an object-like macro that is an integer literal.</summary>
        public static long Macro(string name)
        {
            Match m = Regex.Match(Text, @"#define " + name + @" (0x[0-9A-Fa-f]+|\d+)u?\b");
            if (!m.Success) throw new InvalidOperationException("no macro " + name + " in the header");
            string value = m.Groups[1].Value;
            return value.StartsWith("0x") ? Convert.ToInt64(value.Substring(2), 16) : long.Parse(value);
        }

        /// <summary>Every "ORRERY_API result name(parameters);" declaration.</summary>
        public static List<HeaderExport> Exports()
        {
            string code = Regex.Replace(Text, @"/\*.*?\*/", "", RegexOptions.Singleline);
            var exports = new List<HeaderExport>();
            foreach (Match m in Regex.Matches(code, @"ORRERY_API\s+([\w\s\*]+?)\s*\b(\w+)\s*\(([^)]*)\)\s*;"))
            {
                var export = new HeaderExport {
                    ResultType = Normalise(m.Groups[1].Value),
                    Name = m.Groups[2].Value,
                    Parameters = new List<HeaderParameter>()
                };
                string list = m.Groups[3].Value.Trim();
                if (list != "void")
                {
                    foreach (string parameter in list.Split(','))
                    {
                        Match p = Regex.Match(parameter.Trim(), @"^(.*?)\s*\b(\w+)$", RegexOptions.Singleline);
                        export.Parameters.Add(new HeaderParameter { Type = Normalise(p.Groups[1].Value),
                                                                    Name = p.Groups[2].Value });
                    }
                }
                exports.Add(export);
            }
            return exports;
        }

        // "const  char *" -> "const char*"
        private static string Normalise(string type)
        {
            return Regex.Replace(Regex.Replace(type.Trim(), @"\s+", " "), @"\s*\*", "*");
        }
    }
}
