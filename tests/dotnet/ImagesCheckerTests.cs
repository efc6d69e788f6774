// Runs the .NET binding against the library on copies of the example device build:
// ImagesCheckerTests.exe EXAMPLE_DIR WORK_DIR. Prints one line per case and a closing count.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Korvix.ImagesChecker.Testing;

namespace Korvix.ImagesChecker.Tests
{
    // Records every report with the thread it came on; OnReport may act on it (cancel, throw).
    internal sealed class Recorder : IProgress<ImageProgress>
    {
        public readonly List<string> Events = new List<string>();
        public readonly List<int> Threads = new List<int>();
        public Action<ImageProgress> OnReport = delegate { };

        public void Report(ImageProgress value)
        {
            Events.Add(Describe(value.Name, value.Percent, value.Bytes));
            Threads.Add(Thread.CurrentThread.ManagedThreadId);
            OnReport(value);
        }

        public static string Describe(string name, int percent, ulong bytes)
        {
            return name + " " + percent + "% " + bytes;
        }
    }

    internal sealed class HandlerFailure : Exception
    {
        public HandlerFailure() : base("the progress handler failed") { }
    }

    internal static class Program
    {
        private static string exampleDir;
        private static string workDir;

        private static int Main(string[] args)
        {
            exampleDir = args[0];
            workDir = args[1];
            if (Directory.Exists(workDir))
                Directory.Delete(workDir, true);
            Directory.CreateDirectory(workDir);

            ResultsOfEveryKind();
            Cases.Run("progress of label: 0 first and 100 last per image, in order, on the caller's thread", () => ProgressInOrder(false));
            Cases.Run("progress of verify: 0 first and 100 last per image, in order, on the caller's thread", () => ProgressInOrder(true));
            CancellationThroughTheToken();
            ThrowingProgressHandler();
            Cases.Run("two failing calls in a row: each gets its own message", MessagesOfCallsInARow);
            Cases.Run("bytes already in the stdout buffer go where they were going, not into the message", EarlierOutputStaysOut);
            Cases.Run("a message longer than the pipe's capacity comes out whole", LongMessage);
            Cases.Run("with descriptor 1 closed: the message all the same, and descriptor 1 closed again", ClosedStandardOutput);
            Cases.Run("names and paths beyond ASCII", NamesBeyondAscii);
            Cases.Run("calls on several threads: each gets its own message", ConcurrentCalls);
            Cases.Run("a null scatter path is refused", NullPath);
            UnspellablePaths();

            return Cases.Summary();
        }


        // Results with the message of each, one row per way to get there; cancellation has its
        // own cases below.
        private static void ResultsOfEveryKind()
        {
            var rows = new[] {
                new { Name = "label of the example build", Verify = false, Prepare = Labelled(false),
                      Result = Result.Ok, Message = "" },
                new { Name = "verify of an unchanged build", Verify = true, Prepare = Labelled(true),
                      Result = Result.Ok, Message = "" },
                new { Name = "verify of a changed image", Verify = true, Prepare = Then(Labelled(true), AppendTo("boot.img")),
                      Result = Result.Failed, Message = "Image checksum mismatch: \"{dir}/boot.img\"" },
                new { Name = "verify of a missing image", Verify = true, Prepare = Then(Labelled(true), Delete("system.img")),
                      Result = Result.Failed, Message = "File not found:{dir}/system.img" },
                new { Name = "label of a missing image", Verify = false, Prepare = Delete("preloader.bin"),
                      Result = Result.Failed, Message = "File not found:{dir}/preloader.bin" },
                new { Name = "label of a scatter description that is not XML", Verify = false, Prepare = Write("scatter.xml", "not xml"),
                      Result = Result.Failed, Message = "<unspecified file>(1): expected <" },
                new { Name = "label of a missing scatter description", Verify = false, Prepare = Delete("scatter.xml"),
                      Result = Result.NotFound, Message = "" },
                new { Name = "verify of a missing scatter description", Verify = true, Prepare = Delete("scatter.xml"),
                      Result = Result.NotFound, Message = "" },
                new { Name = "verify without a manifest", Verify = true, Prepare = Labelled(false),
                      Result = Result.NotFound, Message = "File not found: scatter_checksum.xm" },
            };
            foreach (var row in rows)
            {
                var r = row;
                Cases.Run("result: " + r.Name, () =>
                {
                    string dir = FreshBuild();
                    r.Prepare(dir);
                    string scatter = Path.Combine(dir, "scatter.xml");
                    Outcome outcome = r.Verify ? ImagesChecker.Verify(scatter) : ImagesChecker.Label(scatter);
                    ExpectEqual(r.Result, outcome.Result, "result");
                    ExpectEqual(r.Message.Replace("{dir}", dir), outcome.Message, "message");
                });
            }
            Cases.Run("result: label of a folder gives the file-system library's text", () =>
            {
                string dir = FreshBuild();
                Outcome outcome = ImagesChecker.Label(dir);
                ExpectEqual(Result.Failed, outcome.Result, "result");
                ExpectEqual("boost::filesystem::file_size: Operation not permitted: \"" + dir + "\"",
                            outcome.Message, "message");
            });
        }

        private static readonly string[] LabelEvents = {
            "preloader.bin 0% 0", "preloader.bin 100% 37",
            "boot.img 0% 0", "boot.img 100% 3018",
            "boot-verified.img 0% 0", "boot-verified.img 100% 31",
            "system.img 0% 0", "system.img 100% 8893",
        };

        private static void ProgressInOrder(bool verify)
        {
            string dir = FreshBuild();
            string scatter = Path.Combine(dir, "scatter.xml");
            if (verify)
                ExpectEqual(Result.Ok, ImagesChecker.Label(scatter).Result, "label");
            var recorder = new Recorder();
            Outcome outcome = verify ? ImagesChecker.Verify(scatter, recorder) : ImagesChecker.Label(scatter, recorder);
            ExpectEqual(Result.Ok, outcome.Result, "result");
            ExpectSequence(LabelEvents, recorder.Events, "progress");
            int caller = Thread.CurrentThread.ManagedThreadId;
            Expect(recorder.Threads.All(id => id == caller), "every report on the calling thread");
        }

        private static void CancellationThroughTheToken()
        {
            foreach (bool verify in new[] { false, true })
            {
                string operation = verify ? "verify" : "label";
                Cases.Run("cancel: " + operation + " with a token cancelled before the call reports only the first 0 %", () =>
                {
                    string scatter = LabelledBuild(verify);
                    var source = new CancellationTokenSource();
                    source.Cancel();
                    var recorder = new Recorder();
                    Outcome outcome = Call(verify, scatter, recorder, source.Token);
                    ExpectEqual(Result.Cancelled, outcome.Result, "result");
                    ExpectEqual("", outcome.Message, "message");
                    ExpectSequence(LabelEvents.Take(1), recorder.Events, "progress");
                });
                Cases.Run("cancel: " + operation + " cancelled from the progress handler stops before the next chunk", () =>
                {
                    string scatter = LabelledBuild(verify);
                    var source = new CancellationTokenSource();
                    var recorder = new Recorder();
                    recorder.OnReport = p => { if (p.Name == "boot.img") source.Cancel(); };
                    Outcome outcome = Call(verify, scatter, recorder, source.Token);
                    ExpectEqual(Result.Cancelled, outcome.Result, "result");
                    ExpectEqual("", outcome.Message, "message");
                    ExpectSequence(LabelEvents.Take(3), recorder.Events, "progress");
                    if (!verify)
                        Expect(!File.ReadAllText(ManifestOf(scatter)).Contains("</scatter>"), "a cancelled label leaves the manifest without its footer");
                });
            }
        }

        // The handler's exception must come out of Label/Verify itself, after the library has
        // returned and restored standard output.
        private static void ThrowingProgressHandler()
        {
            var rows = new[] {
                new { At = "boot.img 0% 0", Verify = false, Stops = true },
                new { At = "boot.img 0% 0", Verify = true, Stops = true },
                new { At = "system.img 100% 8893", Verify = false, Stops = false },
            };
            foreach (var row in rows)
            {
                var r = row;
                string operation = r.Verify ? "verify" : "label";
                Cases.Run("throwing handler: " + operation + ", thrown at " + r.At, () =>
                {
                    string scatter = LabelledBuild(r.Verify);
                    var thrown = new HandlerFailure();
                    var recorder = new Recorder();
                    recorder.OnReport = p => ThrowAt(r.At, p, thrown);
                    Exception caught = null;
                    try
                    {
                        Call(r.Verify, scatter, recorder, CancellationToken.None);
                    }
                    catch (Exception e)
                    {
                        caught = e;
                    }
                    Expect(ReferenceEquals(thrown, caught), "the handler's own exception surfaces, got " + caught);
                    Expect(caught.StackTrace.Contains("ThrowAt"), "its stack trace still shows where it was thrown");
                    int reported = Array.IndexOf(LabelEvents, r.At) + 1;
                    ExpectSequence(LabelEvents.Take(reported), recorder.Events, "progress");
                    if (!r.Verify)
                        ExpectEqual(!r.Stops, File.ReadAllText(ManifestOf(scatter)).Contains("</scatter>"),
                                    "manifest footer written");
                    // Standard output is back and the next call gets its own message.
                    File.AppendAllText(Path.Combine(Path.GetDirectoryName(scatter), "boot.img"), "x");
                    ExpectEqual(Result.Ok, ImagesChecker.Label(scatter).Result, "label after the exception");
                    Delete("system.img")(Path.GetDirectoryName(scatter));
                    Outcome next = ImagesChecker.Verify(scatter);
                    ExpectEqual("File not found:" + Path.GetDirectoryName(scatter) + "/system.img", next.Message, "next message");
                });
            }
        }

        private static void ThrowAt(string at, ImageProgress p, Exception thrown)
        {
            if (Recorder.Describe(p.Name, p.Percent, p.Bytes) == at)
                throw thrown;
        }

        private static void MessagesOfCallsInARow()
        {
            string changed = Path.Combine(FreshBuild(), "scatter.xml");
            ImagesChecker.Label(changed);
            AppendTo("boot.img")(Path.GetDirectoryName(changed));
            string missing = Path.Combine(FreshBuild(), "scatter.xml");
            ImagesChecker.Label(missing);
            Delete("system.img")(Path.GetDirectoryName(missing));
            for (int round = 0; round < 2; ++round)
            {
                ExpectEqual("Image checksum mismatch: \"" + Path.GetDirectoryName(changed) + "/boot.img\"",
                            ImagesChecker.Verify(changed).Message, "first message");
                ExpectEqual("File not found:" + Path.GetDirectoryName(missing) + "/system.img",
                            ImagesChecker.Verify(missing).Message, "second message");
                ExpectEqual("", ImagesChecker.Verify(Path.Combine(workDir, "nothing.xml")).Message, "third message");
            }
        }

        // The test points descriptor 1 at a file of its own and leaves text in the C library's
        // stdout buffer; the call's redirect must flush it there first.
        private static void EarlierOutputStaysOut()
        {
            string scatter = LabelledBuild(true);
            AppendTo("boot.img")(Path.GetDirectoryName(scatter));
            string outer = Path.Combine(workDir, "outer-stdout.txt");
            Outcome outcome;
            using (new OuterRedirect(outer))
            {
                Libc.puts("earlier output");
                outcome = ImagesChecker.Verify(scatter);
            }
            ExpectEqual("Image checksum mismatch: \"" + Path.GetDirectoryName(scatter) + "/boot.img\"", outcome.Message, "message");
            ExpectEqual("earlier output\n", File.ReadAllText(outer), "what reached descriptor 1");
        }

        // 70,000 characters: the message exceeds the pipe's 64 KiB, which only a reader
        // draining it during the call can take.
        private static void LongMessage()
        {
            string path = new string('a', 70000);
            Outcome outcome = ImagesChecker.Label(path);
            ExpectEqual(Result.Failed, outcome.Result, "result");
            ExpectEqual("boost::filesystem::status: File name too long: \"" + path + "\"", outcome.Message, "message");
        }

        // A host that closed its standard output (a daemon, say): the pipe takes descriptor 1
        // for the call, and is gone from it afterwards.
        private static void ClosedStandardOutput()
        {
            const int GetDescriptorFlags = 1; // F_GETFD
            string scatter = LabelledBuild(true);
            AppendTo("boot.img")(Path.GetDirectoryName(scatter));
            Outcome outcome;
            bool closedAfter;
            int saved = Libc.dup(1);
            Libc.close(1);
            try
            {
                outcome = ImagesChecker.Verify(scatter);
                closedAfter = Libc.fcntl(1, GetDescriptorFlags) == -1;
            }
            finally
            {
                Libc.dup2(saved, 1);
                Libc.close(saved);
            }
            ExpectEqual("Image checksum mismatch: \"" + Path.GetDirectoryName(scatter) + "/boot.img\"", outcome.Message,
                        "message");
            Expect(closedAfter, "descriptor 1 closed after the call");
        }

        private static void NamesBeyondAscii()
        {
            string dir = Path.Combine(workDir, "Größe");
            CopyExample(dir);
            File.Move(Path.Combine(dir, "system.img"), Path.Combine(dir, "bär.img"));
            string scatter = Path.Combine(dir, "scatter.xml");
            File.WriteAllText(scatter, File.ReadAllText(scatter).Replace("system.img", "bär.img"), new UTF8Encoding(false));
            var recorder = new Recorder();
            ExpectEqual(Result.Ok, ImagesChecker.Label(scatter, recorder).Result, "label");
            ExpectEqual("bär.img 100% 8893", recorder.Events.Last(), "last progress");
            File.Delete(Path.Combine(dir, "bär.img"));
            ExpectEqual("File not found:" + dir + "/bär.img", ImagesChecker.Verify(scatter).Message, "message");
        }

        private static void ConcurrentCalls()
        {
            string changed = LabelledBuild(true);
            AppendTo("boot.img")(Path.GetDirectoryName(changed));
            string missing = LabelledBuild(true);
            Delete("system.img")(Path.GetDirectoryName(missing));
            var expected = new Dictionary<string, string> {
                { changed, "Image checksum mismatch: \"" + Path.GetDirectoryName(changed) + "/boot.img\"" },
                { missing, "File not found:" + Path.GetDirectoryName(missing) + "/system.img" },
            };
            var wrong = new List<string>();
            var threads = Enumerable.Range(0, 4).Select(t => new Thread(() =>
            {
                for (int i = 0; i < 25; ++i)
                {
                    string scatter = (i + t) % 2 == 0 ? changed : missing;
                    string message = ImagesChecker.Verify(scatter).Message;
                    if (message != expected[scatter])
                        lock (wrong)
                            wrong.Add(message);
                }
            })).ToList();
            threads.ForEach(t => t.Start());
            threads.ForEach(t => t.Join());
            ExpectEqual(0, wrong.Count, "wrong messages (first: " + wrong.FirstOrDefault() + ")");
        }

        private static void NullPath()
        {
            try
            {
                ImagesChecker.Verify(null);
            }
            catch (ArgumentNullException)
            {
                return;
            }
            throw new Exception("no ArgumentNullException");
        }

        // Paths that UTF-8 cannot spell, each of which a lenient conversion would turn into the
        // path of an existing build: a lone surrogate into U+FFFD, a NUL into the end of the
        // path. They are refused before the library is called, so no manifest appears.
        private static void UnspellablePaths()
        {
            string lookAlike = Path.Combine(workDir, "look-alike\uFFFD");
            CopyExample(lookAlike);
            string scatter = Path.Combine(lookAlike, "scatter.xml");
            var rows = new[] {
                new { Name = "a lone high surrogate", Path = Path.Combine(workDir, "look-alike\uD800", "scatter.xml") },
                new { Name = "a lone low surrogate", Path = Path.Combine(workDir, "look-alike\uDC00", "scatter.xml") },
                new { Name = "a NUL character", Path = scatter + "\0.other" },
            };
            foreach (var row in rows)
            {
                var r = row;
                Cases.Run("a path with " + r.Name + " is refused without a call", () =>
                {
                    try
                    {
                        ImagesChecker.Label(r.Path);
                        throw new Exception("no ArgumentException");
                    }
                    catch (ArgumentException e)
                    {
                        ExpectEqual("scatterPath", e.ParamName, "parameter");
                    }
                    Expect(!File.Exists(ManifestOf(scatter)), "no manifest beside the look-alike build");
                });
            }
        }

        // Fixtures: each case gets its own copy of the example build.
        private static int builds;

        private static string FreshBuild()
        {
            string dir = Path.Combine(workDir, "build-" + ++builds);
            CopyExample(dir);
            return dir;
        }

        private static void CopyExample(string dir)
        {
            Directory.CreateDirectory(dir);
            foreach (string file in Directory.GetFiles(exampleDir))
                File.Copy(file, Path.Combine(dir, Path.GetFileName(file)));
        }

        private static string LabelledBuild(bool labelled)
        {
            string dir = FreshBuild();
            Labelled(labelled)(dir);
            return Path.Combine(dir, "scatter.xml");
        }

        private static string ManifestOf(string scatter)
        {
            return Path.Combine(Path.GetDirectoryName(scatter), "scatter_checksum.xml");
        }

        private static Outcome Call(bool verify, string scatter, IProgress<ImageProgress> progress, CancellationToken token)
        {
            return verify ? ImagesChecker.Verify(scatter, progress, token) : ImagesChecker.Label(scatter, progress, token);
        }

        private static Action<string> Labelled(bool labelled)
        {
            return dir =>
            {
                if (labelled)
                    ExpectEqual(Result.Ok, ImagesChecker.Label(Path.Combine(dir, "scatter.xml")).Result, "label of the fixture");
            };
        }

        private static Action<string> Then(Action<string> first, Action<string> second)
        {
            return dir => { first(dir); second(dir); };
        }

        private static Action<string> AppendTo(string name)
        {
            return dir => File.AppendAllText(Path.Combine(dir, name), "x");
        }

        private static Action<string> Delete(string name)
        {
            return dir => File.Delete(Path.Combine(dir, name));
        }

        private static Action<string> Write(string name, string text)
        {
            return dir => File.WriteAllText(Path.Combine(dir, name), text);
        }

        private static void Expect(bool condition, string what)
        {
            if (!condition)
                throw new Exception("expected " + what);
        }

        private static void ExpectEqual<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new Exception(what + ": expected <" + expected + ">, got <" + actual + ">");
        }

        private static void ExpectSequence(IEnumerable<string> expected, IEnumerable<string> actual, string what)
        {
            ExpectEqual(string.Join(" | ", expected), string.Join(" | ", actual), what);
        }
    }

    // Descriptor 1 pointed at a file for a while, as a host may have done before a call.
    internal sealed class OuterRedirect : IDisposable
    {
        private readonly int saved;

        public OuterRedirect(string path)
        {
            const int WriteOnlyCreateTruncate = 0x1 | 0x40 | 0x200; // O_WRONLY | O_CREAT | O_TRUNC
            int file = Libc.open(path, WriteOnlyCreateTruncate, 0x1a4);
            saved = Libc.dup(1);
            Libc.dup2(file, 1);
            Libc.close(file);
        }

        public void Dispose()
        {
            Libc.fflush(IntPtr.Zero);
            Libc.dup2(saved, 1);
            Libc.close(saved);
        }
    }

    internal static class Libc
    {
        [DllImport("libc")] public static extern int puts(string text);
        [DllImport("libc")] public static extern int fflush(IntPtr stream);
        [DllImport("libc")] public static extern int open(string path, int flags, int mode);
        [DllImport("libc")] public static extern int dup(int descriptor);
        [DllImport("libc")] public static extern int dup2(int descriptor, int target);
        [DllImport("libc")] public static extern int close(int descriptor);
        [DllImport("libc")] public static extern int fcntl(int descriptor, int command);
    }
}
