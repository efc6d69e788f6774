// The .NET binding's Windows half under Mono on Linux: the binding is compiled with
// KORVIX_IMAGES_CHECKER_WINDOWS_HALF, and WindowsHalfTests.exe.config maps msvcrt.dll,
// kernel32.dll and the DLL to a stand-in that records each call (windows_stand_in.c). Each
// call's record must be its section of the table of calls (WindowsHalfTests.exe TABLE), the
// one that the Python package's Windows half and windows_steps.c under Wine are held to.
// Prints one line per case and a closing count.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using Korvix.ImagesChecker.Testing;

namespace Korvix.ImagesChecker.WindowsHalfTests
{
    internal static class StandIn
    {
        private const string Name = "kic_windows_stand_in";

        [DllImport(Name)] public static extern void stand_in_start(string process);
        [DllImport(Name)] public static extern void stand_in_set_message(string message);
        [DllImport(Name)] public static extern IntPtr stand_in_record();
        [DllImport(Name)] public static extern int stand_in_descriptor_1();
        [DllImport(Name)] public static extern int stand_in_standard_stream_descriptor();
        [DllImport(Name)] public static extern int stand_in_handles(int protectedOnly);
    }

    internal static class Program
    {
        private const string Message = "File not found:device\\system.img";
        private const int Closed = 0, StandardOutput = 1, NulDevice = 2; // descriptor 1 afterwards


        // A section of the table for this binding: a line "Python only: ..." is left out, one
        // ".NET only: ..." is this binding's alone, and a GetLastError line is a call only in
        // Python and C (the binding reads the error that its runtime kept after GetFileType).
        private static Dictionary<string, List<string>> ReadTable(string path)
        {
            var sections = new Dictionary<string, List<string>>();
            List<string> lines = null;
            foreach (string raw in File.ReadAllLines(path))
            {
                string line = raw.TrimEnd();
                if (line.Length == 0 || line.StartsWith("#"))
                    continue;
                if (line.StartsWith("["))
                {
                    lines = new List<string>();
                    sections[line.Substring(1, line.IndexOf(']') - 1)] = lines;
                    continue;
                }
                string call = line.StartsWith("drain: ") ? line.Substring(7) : line;
                if (call.StartsWith("Python only: ") || call.StartsWith("GetLastError()"))
                    continue;
                lines.Add(line.Replace(".NET only: ", ""));
            }
            return sections;
        }

        private static int Main(string[] args)
        {
            var table = ReadTable(args[0]);
            var calls = new[] {
                new { Section = "descriptor 1 open, no message", Process = "console", Writes = (string)null,
                      Taken = "", After = StandardOutput },
                new { Section = "descriptor 1 open, a message", Process = "console", Writes = Message,
                      Taken = Message, After = StandardOutput },
                new { Section = "descriptor 1 closed, a message", Process = "descriptor 1 closed", Writes = Message,
                      Taken = Message, After = Closed },
                new { Section = "descriptor 1's handle closed underneath, a message",
                      Process = "descriptor 1's handle closed underneath", Writes = Message, Taken = Message, After = Closed },
                new { Section = "no console, a message", Process = "no console", Writes = Message,
                      Taken = Message, After = NulDevice },
                new { Section = "descriptor 1's handle cannot be protected, a message", Process = "unprotectable",
                      Writes = Message, Taken = "", After = StandardOutput },
            };
            foreach (var c in calls)
            {
                var call = c;
                Cases.Run(call.Section, () =>
                {
                    StandIn.stand_in_start(call.Process);
                    int before = StandIn.stand_in_handles(0);
                    StandIn.stand_in_set_message(call.Writes);
                    Outcome outcome = ImagesChecker.Label("device\\scatter.xml");
                    string record = Marshal.PtrToStringAnsi(StandIn.stand_in_record());
                    ExpectLines(table[call.Section], record.TrimEnd('\n').Split('\n'));
                    ExpectEqual(call.Writes == null ? Result.Ok : Result.Failed, outcome.Result, "result");
                    ExpectEqual(call.Taken, outcome.Message, "message");
                    ExpectEqual(call.After, StandIn.stand_in_descriptor_1(), "descriptor 1's handle afterwards");
                    if (call.After == NulDevice)
                        ExpectEqual(1, StandIn.stand_in_standard_stream_descriptor(), "stdout's descriptor");
                    ExpectEqual(before + (call.After == NulDevice ? 1 : 0), StandIn.stand_in_handles(0),
                                "open handles afterwards");
                    ExpectEqual(0, StandIn.stand_in_handles(1), "protected handles afterwards");
                });
            }
            Cases.Run("every section of calls in the table is made", () =>
            {
                var made = new HashSet<string>(calls.Select(c => c.Section));
                foreach (string section in table.Keys.Where(s => !s.StartsWith("the ")))
                {
                    if (!made.Contains(section))
                        throw new Exception("[" + section + "] is not made");
                }
            });
            return Cases.Summary();
        }


        private static void ExpectLines(List<string> expected, string[] made)
        {
            for (int i = 0; i < Math.Max(expected.Count, made.Length); ++i)
            {
                string want = i < expected.Count ? expected[i] : "(nothing)";
                string got = i < made.Length ? made[i] : "(nothing)";
                if (want != got)
                    throw new Exception("line " + (i + 1) + ": made " + got + ", the table has " + want);
            }
        }

        private static void ExpectEqual<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new Exception(what + ": expected " + expected + ", got " + actual);
        }
    }
}
