// A C# host: labels a device build, then verifies it, each on a worker thread, with
// progress and a time limit. On Windows it first loads the DLL of the running process from
// x86\ or x64\ beside the .exe, as an AnyCPU program that ships both does.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;
using System.Threading.Tasks;

using Korvix.ImagesChecker;

static class CheckBuild
{
    [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
    static extern IntPtr LoadLibraryW(string path);

    // Before the first call; the binding's DllImport("korvix_images_checker") then finds
    // this module already loaded.
    static void LoadTheDllOfThisProcess()
    {
        string path = Path.Combine(AppDomain.CurrentDomain.BaseDirectory,
                                   Environment.Is64BitProcess ? "x64" : "x86",
                                   "korvix_images_checker.dll");
        if (LoadLibraryW(path) == IntPtr.Zero)
            throw new DllNotFoundException(path + ": error " + Marshal.GetLastWin32Error());
    }

    static async Task<int> RunAsync(string scatterPath)
    {
        // In a window, Progress<T> hands each report on to the window's thread (a label's
        // Text may be set there); in a console program, to a thread of the pool.
        var progress = new Progress<ImageProgress>(
            p => Console.Error.WriteLine($"{p.Name} {p.Percent} % ({p.Bytes} bytes)"));
        using (var cancel = new CancellationTokenSource(TimeSpan.FromMinutes(10)))
        {
            Outcome labelled =
                await Task.Run(() => ImagesChecker.Label(scatterPath, progress, cancel.Token));
            if (labelled.Result != Result.Ok)
            {
                Console.WriteLine($"label: {labelled.Result} {labelled.Message}");
                return 1;
            }
            Outcome verified =
                await Task.Run(() => ImagesChecker.Verify(scatterPath, progress, cancel.Token));
            if (verified.Result != Result.Ok)
                Console.WriteLine($"verify: {verified.Result} {verified.Message}");
            return verified.Result == Result.Ok ? 0 : 1;  // Failed: Image checksum mismatch: "..."
        }
    }

    static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: CheckBuild SCATTER_XML");
            return 64;
        }
        if (Environment.OSVersion.Platform == PlatformID.Win32NT)
            LoadTheDllOfThisProcess();
        return RunAsync(args[0]).GetAwaiter().GetResult();
    }
}
