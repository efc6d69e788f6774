// .NET binding of korvix_images_checker: label and verify a device build from C#, with
// progress, cancellation and the library's message. Add this one file to the host's project.
using System;
using System.IO;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Korvix.ImagesChecker
{
    /// <summary>The result codes of both operations.</summary>
    public enum Result
    {
        /// <summary>Every image was labelled (label) or matched its checksum (verify).</summary>
        Ok = 0,
        /// <summary>An image is missing, changed or unreadable, or another error.</summary>
        Failed = -1,
        /// <summary>The scatter description, or for verify the manifest, does not exist.</summary>
        NotFound = -2,
        /// <summary>The cancellation token (or a throwing progress handler) stopped it.</summary>
        Cancelled = -3,
    }

    /// <summary>What one call returned, and the message the library wrote during it.</summary>
    public sealed class Outcome
    {
        internal Outcome(Result result, string message)
        {
            Result = result;
            Message = message;
        }

        public Result Result { get; }

        /// <summary>
        /// The library's message about a failure, such as
        /// <c>Image checksum mismatch: "C:\builds\device\boot.img"</c>; empty when it wrote
        /// none (success, cancellation, a missing scatter description) or when standard
        /// output could not be redirected. Decoded from UTF-8 on Linux and from the ANSI code
        /// page on Windows, the code page in which the library gives paths there.
        /// </summary>
        public string Message { get; }
    }

    /// <summary>One progress report of the image being read.</summary>
    public sealed class ImageProgress
    {
        internal ImageProgress(string name, int percent, ulong bytes)
        {
            Name = name;
            Percent = percent;
            Bytes = bytes;
        }

        /// <summary>
        /// The image name as the scatter description or the manifest lists it (not the
        /// joined path), decoded from UTF-8, the encoding of those XML files.
        /// </summary>
        public string Name { get; }

        /// <summary>Bytes done × 100 ÷ image size, truncated: 0 to 100.</summary>
        public int Percent { get; }

        /// <summary>Bytes of the current image handled so far.</summary>
        public ulong Bytes { get; }
    }

    /// <summary>
    /// Label and verify through the native library: <c>korvix_images_checker.dll</c> beside
    /// the host's .exe on Windows (the x86 DLL in a 32-bit process, the x64 one in a 64-bit
    /// process), <c>libkorvix_images_checker.so.1</c> (the runtime package's name, with the
    /// ABI's major version) on the loader's search path on Linux.
    /// </summary>
    /// <remarks>
    /// Each call runs synchronously on the calling thread. <c>progress.Report</c> is called
    /// on that thread from inside the call, once with 0 % before an image's first chunk and
    /// once after every chunk (at most 64 MiB); a <see cref="Progress{T}"/> object posts the
    /// report on to its own context. The token is asked before every chunk of every image
    /// (a label's companion images included); once it is cancelled the call stops there and
    /// returns <see cref="Result.Cancelled"/>.
    ///
    /// An exception thrown by <c>progress.Report</c> stops the operation before its next
    /// chunk and is rethrown from <c>Label</c> or <c>Verify</c> once the library has returned;
    /// when no chunk was left the operation may have ended normally (for label, with its
    /// manifest written).
    ///
    /// The library writes its message to standard output. To capture it, each call points
    /// descriptor 1 of the C runtime the library writes through at a pipe while it runs, and
    /// reads the pipe on a thread of its own meanwhile: msvcrt.dll's descriptor 1 on Windows
    /// (the host's own C runtime is untouched, and the process's standard output handle,
    /// which <see cref="Console"/> writes to, stays open), the process's descriptor 1 on
    /// Linux (where whatever else is written there while a call runs, by
    /// <see cref="Console"/> or native code on any thread, goes into the message too). The
    /// redirect is process-wide, so calls through this class run one at a time. A child
    /// process that holds the pipe's write end keeps the call waiting until it has exited or
    /// closed it: on Windows msvcrt's _dup2 makes that end, descriptor 1's handle,
    /// inheritable, so any child created with handle inheritance while a call runs holds it;
    /// on Linux a child started meanwhile inherits it as its standard output. In a process without a console
    /// (a GUI program) msvcrt's descriptor 1 is open without a handle and its stdout tied to
    /// no descriptor: the first call gives both the NUL device, for good, and so stays able
    /// to take the message, and descriptor 1 stays taken.
    /// </remarks>
    public static class ImagesChecker
    {
        private const int StandardOutput = 1; // the descriptor that the redirect replaces

        // Which half runs: the Windows one on Windows, and under Mono on Linux where the tests
        // build this file with KORVIX_IMAGES_CHECKER_WINDOWS_HALF, its DLLs mapped to a
        // recording stand-in.
#if KORVIX_IMAGES_CHECKER_WINDOWS_HALF
        private static readonly bool OnWindows = true;
#else
        private static readonly bool OnWindows = Environment.OSVersion.Platform == PlatformID.Win32NT;
#endif
        private static readonly object RedirectLock = new object();

        /// <summary>
        /// Checksums every image of the scatter description's first storage-type section and
        /// writes <c>scatter_checksum.xml</c> beside it.
        /// </summary>
        /// <exception cref="ArgumentException">The path holds a NUL character or a lone
        /// surrogate (it is not valid Unicode); the library is not called.</exception>
        public static Outcome Label(string scatterPath, IProgress<ImageProgress> progress = null,
                                    CancellationToken cancellation = default(CancellationToken))
        {
            return Run(Native.Label, scatterPath, progress, cancellation);
        }

        /// <summary>
        /// Checksums every image that <c>scatter_checksum.xml</c> beside the scatter
        /// description lists and reports the first one that is missing or changed.
        /// </summary>
        /// <exception cref="ArgumentException">As for <see cref="Label"/>.</exception>
        public static Outcome Verify(string scatterPath, IProgress<ImageProgress> progress = null,
                                     CancellationToken cancellation = default(CancellationToken))
        {
            return Run(Native.Verify, scatterPath, progress, cancellation);
        }

        private static Outcome Run(Native.Operation operation, string scatterPath,
                                   IProgress<ImageProgress> progress, CancellationToken cancellation)
        {
            if (scatterPath == null)
                throw new ArgumentNullException("scatterPath");
            byte[] path = NulTerminatedUtf8(scatterPath);
            var call = new CallbackState(progress, cancellation);
            var record = new Native.Callbacks
            {
                UserData = IntPtr.Zero,
                IsCancelled = Marshal.GetFunctionPointerForDelegate(call.IsCancelled),
                OnProgress = Marshal.GetFunctionPointerForDelegate(call.OnProgress),
            };
            int code;
            string message;
            lock (RedirectLock)
            {
                using (var capture = StandardOutputCapture.Start())
                {
                    code = operation(path, ref record);
                    message = capture.Finish();
                }
            }
            // The native code holds only the function pointers; the delegates must outlive
            // the call.
            GC.KeepAlive(call);
            call.RethrowHandlerException();
            return new Outcome((Result)code, message);
        }

        // Throws for a lone surrogate instead of writing U+FFFD in its place.
        private static readonly Encoding StrictUtf8 = new UTF8Encoding(false, true);

        // A path that UTF-8 cannot spell is refused before any call: a lone surrogate turned
        // into U+FFFD, or a path cut at a NUL character, could name another file.
        private static byte[] NulTerminatedUtf8(string text)
        {
            if (text.IndexOf('\0') >= 0)
                throw new ArgumentException("The path holds a NUL character.", "scatterPath");
            try
            {
                int length = StrictUtf8.GetByteCount(text);
                var bytes = new byte[length + 1];
                StrictUtf8.GetBytes(text, 0, text.Length, bytes, 0);
                return bytes;
            }
            catch (EncoderFallbackException e)
            {
                throw new ArgumentException("The path is not valid Unicode: it holds a lone surrogate.",
                                            "scatterPath", e);
            }
        }

        // The callbacks of one call. No exception may unwind through the library's frames:
        // one from the host's handler is kept, answered with a stop request, and rethrown
        // after the call.
        private sealed class CallbackState
        {
            public readonly Native.CancelFn IsCancelled;
            public readonly Native.ProgressFn OnProgress;
            private readonly IProgress<ImageProgress> progress;
            private readonly CancellationToken cancellation;
            private ExceptionDispatchInfo handlerException;

            public CallbackState(IProgress<ImageProgress> progress, CancellationToken cancellation)
            {
                this.progress = progress;
                this.cancellation = cancellation;
                IsCancelled = AskCancelled;
                OnProgress = ReportProgress;
            }

            public void RethrowHandlerException()
            {
                if (handlerException != null)
                    handlerException.Throw();
            }

            private bool AskCancelled(IntPtr userData)
            {
                return handlerException != null || cancellation.IsCancellationRequested;
            }

            private void ReportProgress(IntPtr userData, int percent, ulong bytes, IntPtr name)
            {
                if (progress == null || handlerException != null)
                    return;
                try
                {
                    progress.Report(new ImageProgress(CopyUtf8(name), percent, bytes));
                }
                catch (Exception e)
                {
                    handlerException = ExceptionDispatchInfo.Capture(e);
                }
            }

            // The name lives only during the callback, so it is copied out here.
            private static string CopyUtf8(IntPtr text)
            {
                int length = 0;
                while (Marshal.ReadByte(text, length) != 0)
                    ++length;
                var bytes = new byte[length];
                Marshal.Copy(text, bytes, 0, length);
                return Encoding.UTF8.GetString(bytes);
            }
        }

        // Points descriptor 1 of the library's C runtime at a pipe from Start to Finish. A
        // thread drains the pipe meanwhile, so that no message length can fill it and block
        // the library's write. When the redirect cannot be set up, the call runs without it
        // and its message goes where it always goes.
        private sealed class StandardOutputCapture : IDisposable
        {
            private readonly SavedOutput savedOutput;
            private readonly int pipeRead;
            private readonly Thread drain;
            private readonly MemoryStream received = new MemoryStream();
            private bool redirected;

            private StandardOutputCapture(SavedOutput savedOutput, int pipeRead)
            {
                this.savedOutput = savedOutput;
                this.pipeRead = pipeRead;
                redirected = true;
                drain = new Thread(Drain) { IsBackground = true, Name = "images checker message" };
                drain.Start();
            }

            private StandardOutputCapture()
            {
            }

            public static StandardOutputCapture Start()
            {
                SavedOutput saved;
                int[] ends;
                try
                {
                    // What earlier calls left in the buffer goes where it was going.
                    CRuntime.FlushStandardOutput();
                    if (!CRuntime.SaveStandardOutput(out saved))
                        return new StandardOutputCapture();
                    ends = CRuntime.OpenPipe();
                }
                catch (Exception e)
                {
                    if (e is DllNotFoundException || e is EntryPointNotFoundException)
                        return new StandardOutputCapture();
                    throw;
                }
                if (ends == null)
                    return Abandon(saved);
                // With descriptor 1 closed, the pipe may have been given it.
                int readEnd = MoveOffStandardOutput(ends[0]);
                int writeEnd = ends[1];
                if (readEnd < 0 || (writeEnd != StandardOutput &&
                                    CRuntime.DuplicateTo(writeEnd, StandardOutput) < 0))
                    return Abandon(saved, readEnd, writeEnd);
                // Descriptor 1 is now the only write end, so the pipe ends when it is restored.
                if (writeEnd != StandardOutput)
                    CRuntime.Close(writeEnd);
                return new StandardOutputCapture(saved, readEnd);
            }

            private static int MoveOffStandardOutput(int descriptor)
            {
                if (descriptor != StandardOutput)
                    return descriptor;
                int moved = CRuntime.Duplicate(descriptor);
                CRuntime.Close(descriptor);
                return moved;
            }

            private static StandardOutputCapture Abandon(SavedOutput saved, params int[] descriptors)
            {
                foreach (int descriptor in descriptors)
                {
                    if (descriptor >= 0)
                        CRuntime.Close(descriptor);
                }
                CRuntime.ForgetStandardOutput(saved);
                return new StandardOutputCapture();
            }

            /// <summary>Ends the redirect and returns what was written during it.</summary>
            public string Finish()
            {
                if (!redirected)
                    return string.Empty;
                Stop();
                return CRuntime.DecodeMessage(received.ToArray());
            }

            public void Dispose()
            {
                if (redirected)
                    Stop();
            }

            // Putting descriptor 1 back closes the pipe's last write end, so the drain ends.
            private void Stop()
            {
                redirected = false;
                CRuntime.FlushStandardOutput();
                CRuntime.RestoreStandardOutput(savedOutput);
                drain.Join();
                CRuntime.Close(pipeRead);
            }

            private void Drain()
            {
                var chunk = new byte[65536]; // the pipe's capacity
                int count;
                while ((count = CRuntime.Read(pipeRead, chunk)) > 0)
                    received.Write(chunk, 0, count);
            }
        }

        // Descriptor 1 as it was before the redirect.
        private struct SavedOutput
        {
            public bool Open;     // false: descriptor 1 was not open
            public int Copy;      // elsewhere: a copy of descriptor 1
            public IntPtr Handle; // Windows: descriptor 1's handle itself,
            public int Mode;      // its text or binary mode
            public uint Flags;    // and the handle's flags
        }

        // The C runtime functions of the redirect: msvcrt.dll's, through which the library
        // writes on Windows, or the C library's elsewhere. Msvcrt and Libc have the same
        // methods; each one here calls that of this platform.
        private static class CRuntime
        {
            public static void FlushStandardOutput()
            {
                if (OnWindows)
                    Msvcrt.FlushStandardOutput();
                else
                    Libc.FlushStandardOutput();
            }

            // False when descriptor 1 could not be put back safely; the call then runs
            // without the redirect.
            public static bool SaveStandardOutput(out SavedOutput saved)
            {
                return OnWindows ? Msvcrt.SaveStandardOutput(out saved) : Libc.SaveStandardOutput(out saved);
            }

            // Descriptor 1 as saved, or closed again where it was not open.
            public static void RestoreStandardOutput(SavedOutput saved)
            {
                if (OnWindows)
                    Msvcrt.RestoreStandardOutput(saved);
                else
                    Libc.RestoreStandardOutput(saved);
            }

            // Descriptor 1 was saved but never replaced.
            public static void ForgetStandardOutput(SavedOutput saved)
            {
                if (OnWindows)
                    Msvcrt.ForgetStandardOutput(saved);
                else
                    Libc.ForgetStandardOutput(saved);
            }

            public static int[] OpenPipe() // null when it fails
            {
                return OnWindows ? Msvcrt.OpenPipe() : Libc.OpenPipe();
            }

            public static int Duplicate(int descriptor)
            {
                return OnWindows ? Msvcrt.Duplicate(descriptor) : Libc.Duplicate(descriptor);
            }

            public static int DuplicateTo(int descriptor, int target)
            {
                return OnWindows ? Msvcrt.DuplicateTo(descriptor, target)
                                 : Libc.DuplicateTo(descriptor, target);
            }

            public static void Close(int descriptor)
            {
                if (OnWindows)
                    Msvcrt.Close(descriptor);
                else
                    Libc.Close(descriptor);
            }

            public static int Read(int descriptor, byte[] buffer) // 0 at the end, < 0 on error
            {
                return OnWindows ? Msvcrt.Read(descriptor, buffer) : Libc.Read(descriptor, buffer);
            }

            public static string DecodeMessage(byte[] bytes)
            {
                return OnWindows ? Msvcrt.DecodeMessage(bytes) : Libc.DecodeMessage(bytes);
            }
        }

        // msvcrt's _dup2 onto descriptor 1 closes the handle that descriptor held: at first the
        // process's standard output handle, which Console and every other C runtime of the
        // process go on using. So that handle is protected from the close while the pipe
        // stands in, and afterwards goes back into descriptor 1 itself, not a copy of it.
        // (Under a debugger, Windows may report the refused close as a first-chance
        // exception; continuing is safe.)
        private static class Msvcrt
        {
            private const int TextMode = 0x4000;     // _O_TEXT
            private const int BinaryMode = 0x8000;   // _O_BINARY
            private const int NoInherit = 0x0080;    // _O_NOINHERIT
            private const uint PipeBytes = 65536;
            private const uint AnsiCodePage = 0;     // CP_ACP
            private const uint ProtectFromClose = 2; // HANDLE_FLAG_PROTECT_FROM_CLOSE
            private const uint UnknownFileType = 0;  // FILE_TYPE_UNKNOWN
            private const int BadDescriptor = 9;     // EBADF
            private const uint GenericWrite = 0x40000000;
            private const uint ShareReadWrite = 3;   // FILE_SHARE_READ | FILE_SHARE_WRITE
            private const uint OpenExisting = 3;

            // msvcrt's stdout is a FILE of msvcrt's own layout; flushing every msvcrt stream
            // flushes it without naming it.
            public static void FlushStandardOutput() { fflush(IntPtr.Zero); }

            // A descriptor 1 whose handle names nothing (never opened, or closed underneath by
            // another runtime that held the same handle) counts as not open: the pipe stands
            // in all the same, and descriptor 1 is closed afterwards. One closed underneath is
            // closed at once, since the pipe's handles made next may get that handle's value,
            // which the _dup2 onto descriptor 1 would then close. A handle that cannot be
            // protected is not risked. The last error is cleared first, as not every .NET
            // runtime clears it before a call.
            public static bool SaveStandardOutput(out SavedOutput saved)
            {
                if (OpenWithoutHandle() && !AdoptNullDevice())
                {
                    saved = new SavedOutput();
                    return false;
                }
                saved = new SavedOutput { Handle = _get_osfhandle(StandardOutput) };
                long handle = saved.Handle.ToInt64();
                if (handle == -1 || handle == -2 || handle == 0)
                    return true;
                SetLastError(0);
                if (GetFileType(saved.Handle) == UnknownFileType && Marshal.GetLastWin32Error() != 0)
                {
                    _close(StandardOutput);
                    return true;
                }
                saved.Open = true;
                if (!GetHandleInformation(saved.Handle, out saved.Flags) ||
                    !SetHandleInformation(saved.Handle, ProtectFromClose, ProtectFromClose))
                    return false;
                saved.Mode = _setmode(StandardOutput, TextMode);
                if (saved.Mode == -1)
                    saved.Mode = TextMode;
                return true;
            }

            // In a process without a console (a GUI program, a service) descriptor 1 is open
            // without a handle: msvcrt marks it with the handle -2 (or -1 on an open descriptor).
            private static bool OpenWithoutHandle()
            {
                Marshal.WriteInt32(_errno(), 0);
                long handle = _get_osfhandle(StandardOutput).ToInt64();
                return handle == -2 || (handle == -1 && Marshal.ReadInt32(_errno()) != BadDescriptor);
            }

            // There msvcrt's stdout is not even tied to descriptor 1 (its descriptor is -2), so
            // nothing that the library writes could be caught, and freopen refuses such a stream.
            // Descriptor 1 gets the NUL device instead, for good, and stdout that descriptor:
            // what went to stdout went nowhere and still does, descriptor 1 stays taken after the
            // call, so that the next file opened through msvcrt does not get it, and the redirect
            // works as for any other descriptor 1.
            private static bool AdoptNullDevice()
            {
                IntPtr device = CreateFileW("NUL", GenericWrite, ShareReadWrite, IntPtr.Zero,
                                            OpenExisting, 0, IntPtr.Zero);
                if (device == new IntPtr(-1))
                    return false;
                int descriptor = _open_osfhandle(device, TextMode);
                if (descriptor < 0)
                {
                    CloseHandle(device);
                    return false;
                }
                bool moved = true;
                if (descriptor != StandardOutput)
                {
                    moved = _dup2(descriptor, StandardOutput) == 0;
                    _close(descriptor);
                }
                IntPtr stdoutStream = IntPtr.Add(__iob_func(), StreamSize);
                if (moved && _fileno(stdoutStream) < 0)
                    Marshal.WriteInt32(stdoutStream, StreamDescriptorOffset, StandardOutput);
                return moved;
            }

            // msvcrt.dll's FILE, a layout that DLL has kept since its first version: _ptr,
            // _cnt, _base, _flag, _file, _charbuf, _bufsiz, _tmpfname. stdout is the second
            // entry of msvcrt's table of streams.
            private static readonly int StreamDescriptorOffset = 3 * IntPtr.Size + 4;
            private static readonly int StreamSize = IntPtr.Size == 8 ? 48 : 32;

            // Closing the pipe's end in descriptor 1 frees the descriptor, which the saved
            // handle then takes again: _open_osfhandle gives the lowest free descriptor, which
            // is 1. Only where msvcrt's descriptor 0 is closed, or another thread opened a file
            // in between, does descriptor 1 get a copy of the handle instead, and the handle
            // itself stays open.
            public static void RestoreStandardOutput(SavedOutput saved)
            {
                _close(StandardOutput);
                if (!saved.Open)
                    return;
                int descriptor = _open_osfhandle(saved.Handle, saved.Mode);
                if (descriptor >= 0 && descriptor != StandardOutput)
                {
                    _dup2(descriptor, StandardOutput);
                    _close(descriptor); // refused for the handle itself, which stays protected here
                }
                ReleaseHandle(saved);
            }

            public static void ForgetStandardOutput(SavedOutput saved)
            {
                if (!saved.Open)
                    return;
                _setmode(StandardOutput, saved.Mode);
                ReleaseHandle(saved);
            }

            private static void ReleaseHandle(SavedOutput saved)
            {
                SetHandleInformation(saved.Handle, ProtectFromClose, saved.Flags & ProtectFromClose);
            }

            public static int[] OpenPipe()
            {
                var ends = new int[2];
                return _pipe(ends, PipeBytes, BinaryMode | NoInherit) == 0 ? ends : null;
            }

            public static int Duplicate(int descriptor) { return _dup(descriptor); }
            public static int DuplicateTo(int descriptor, int target) { return _dup2(descriptor, target); }
            public static void Close(int descriptor) { _close(descriptor); }
            public static int Read(int descriptor, byte[] buffer) { return _read(descriptor, buffer, (uint)buffer.Length); }

            public static string DecodeMessage(byte[] bytes)
            {
                if (bytes.Length == 0)
                    return string.Empty;
                int length = MultiByteToWideChar(AnsiCodePage, 0, bytes, bytes.Length, null, 0);
                var text = new char[length];
                MultiByteToWideChar(AnsiCodePage, 0, bytes, bytes.Length, text, length);
                return new string(text);
            }

            [DllImport("msvcrt.dll", CallingConvention = CallingConvention.Cdecl)]
            private static extern int fflush(IntPtr stream);
            [DllImport("msvcrt.dll", CallingConvention = CallingConvention.Cdecl)]
            private static extern int _pipe([Out] int[] ends, uint size, int mode);
            [DllImport("msvcrt.dll", CallingConvention = CallingConvention.Cdecl)]
            private static extern int _dup(int descriptor);
            [DllImport("msvcrt.dll", CallingConvention = CallingConvention.Cdecl)]
            private static extern int _dup2(int descriptor, int target);
            [DllImport("msvcrt.dll", CallingConvention = CallingConvention.Cdecl)]
            private static extern int _close(int descriptor);
            [DllImport("msvcrt.dll", CallingConvention = CallingConvention.Cdecl)]
            private static extern int _read(int descriptor, [Out] byte[] buffer, uint count);
            [DllImport("msvcrt.dll", CallingConvention = CallingConvention.Cdecl)]
            private static extern IntPtr _get_osfhandle(int descriptor);
            [DllImport("msvcrt.dll", CallingConvention = CallingConvention.Cdecl)]
            private static extern int _open_osfhandle(IntPtr handle, int mode);
            [DllImport("msvcrt.dll", CallingConvention = CallingConvention.Cdecl)]
            private static extern int _setmode(int descriptor, int mode);
            [DllImport("msvcrt.dll", CallingConvention = CallingConvention.Cdecl)]
            private static extern IntPtr __iob_func();
            [DllImport("msvcrt.dll", CallingConvention = CallingConvention.Cdecl)]
            private static extern IntPtr _errno();
            [DllImport("msvcrt.dll", CallingConvention = CallingConvention.Cdecl)]
            private static extern int _fileno(IntPtr stream);
            [DllImport("kernel32.dll", CharSet = CharSet.Unicode)]
            private static extern IntPtr CreateFileW(string name, uint access, uint share, IntPtr security,
                                                     uint disposition, uint flags, IntPtr template);
            [DllImport("kernel32.dll")]
            private static extern bool CloseHandle(IntPtr handle);
            [DllImport("kernel32.dll")]
            private static extern void SetLastError(uint error);
            [DllImport("kernel32.dll", SetLastError = true)]
            private static extern uint GetFileType(IntPtr handle);
            [DllImport("kernel32.dll")]
            private static extern bool GetHandleInformation(IntPtr handle, out uint flags);
            [DllImport("kernel32.dll")]
            private static extern bool SetHandleInformation(IntPtr handle, uint mask, uint flags);
            [DllImport("kernel32.dll", CharSet = CharSet.Unicode)]
            private static extern int MultiByteToWideChar(uint codePage, uint flags, byte[] text, int length,
                                                          [Out] char[] wide, int wideLength);
        }

        private static class Libc
        {
            private const int CloseOnExec = 0x80000; // O_CLOEXEC on Linux
            private const int Interrupted = 4;       // EINTR
            private const int BadDescriptor = 9;     // EBADF

            // The C library's stdout variable, found with dlsym, which glibc 2.34 and later
            // have in libc itself and older ones in libdl. If neither answers, every output
            // stream is flushed.
            public static void FlushStandardOutput()
            {
                IntPtr variable = StandardOutputVariable();
                fflush(variable == IntPtr.Zero ? IntPtr.Zero : Marshal.ReadIntPtr(variable));
            }

            private static IntPtr StandardOutputVariable()
            {
                try
                {
                    return dlsym(IntPtr.Zero, "stdout");
                }
                catch (EntryPointNotFoundException)
                {
                }
                try
                {
                    return dlsym_libdl(IntPtr.Zero, "stdout");
                }
                catch (DllNotFoundException)
                {
                    return IntPtr.Zero;
                }
                catch (EntryPointNotFoundException)
                {
                    return IntPtr.Zero;
                }
            }

            // A descriptor 1 that is not open gets the pipe all the same, and is closed
            // afterwards; one that is open but cannot be copied is left alone.
            public static bool SaveStandardOutput(out SavedOutput saved)
            {
                saved = new SavedOutput { Copy = dup(StandardOutput) };
                saved.Open = saved.Copy >= 0;
                return saved.Open || Marshal.GetLastWin32Error() == BadDescriptor;
            }

            public static void RestoreStandardOutput(SavedOutput saved)
            {
                if (saved.Open)
                {
                    dup2(saved.Copy, StandardOutput);
                    close(saved.Copy);
                }
                else
                {
                    close(StandardOutput);
                }
            }

            public static void ForgetStandardOutput(SavedOutput saved)
            {
                if (saved.Open)
                    close(saved.Copy);
            }

            // Close-on-exec, so that no child process holds the read end or a second write
            // end; pipe2 is Linux's, other systems get a plain pipe.
            public static int[] OpenPipe()
            {
                var ends = new int[2];
                int status;
                try
                {
                    status = pipe2(ends, CloseOnExec);
                }
                catch (EntryPointNotFoundException)
                {
                    status = pipe(ends);
                }
                return status == 0 ? ends : null;
            }

            public static int Duplicate(int descriptor) { return dup(descriptor); }
            public static int DuplicateTo(int descriptor, int target) { return dup2(descriptor, target); }
            public static void Close(int descriptor) { close(descriptor); }

            public static int Read(int descriptor, byte[] buffer)
            {
                while (true)
                {
                    long count = read(descriptor, buffer, new UIntPtr((uint)buffer.Length)).ToInt64();
                    if (count >= 0 || Marshal.GetLastWin32Error() != Interrupted)
                        return (int)count;
                }
            }

            public static string DecodeMessage(byte[] bytes)
            {
                return Encoding.UTF8.GetString(bytes);
            }

            [DllImport("libc", CallingConvention = CallingConvention.Cdecl)]
            private static extern IntPtr dlsym(IntPtr handle, string symbol);
            [DllImport("libdl.so.2", EntryPoint = "dlsym", CallingConvention = CallingConvention.Cdecl)]
            private static extern IntPtr dlsym_libdl(IntPtr handle, string symbol);
            [DllImport("libc", CallingConvention = CallingConvention.Cdecl)]
            private static extern int fflush(IntPtr stream);
            [DllImport("libc", CallingConvention = CallingConvention.Cdecl)]
            private static extern int pipe2([Out] int[] ends, int flags);
            [DllImport("libc", CallingConvention = CallingConvention.Cdecl)]
            private static extern int pipe([Out] int[] ends);
            [DllImport("libc", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
            private static extern int dup(int descriptor);
            [DllImport("libc", CallingConvention = CallingConvention.Cdecl)]
            private static extern int dup2(int descriptor, int target);
            [DllImport("libc", CallingConvention = CallingConvention.Cdecl)]
            private static extern int close(int descriptor);
            [DllImport("libc", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
            private static extern IntPtr read(int descriptor, [Out] byte[] buffer, UIntPtr count);
        }

        private static class Native
        {
            [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
            [return: MarshalAs(UnmanagedType.I1)]
            public delegate bool CancelFn(IntPtr userData);

            [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
            public delegate void ProgressFn(IntPtr userData, int percent, ulong bytes, IntPtr name);

            public delegate int Operation(byte[] path, ref Callbacks callbacks);

            // images_checker_callbacks: three pointer-sized fields in this order.
            [StructLayout(LayoutKind.Sequential)]
            public struct Callbacks
            {
                public IntPtr UserData;
                public IntPtr IsCancelled;
                public IntPtr OnProgress;
            }

            public static int Label(byte[] path, ref Callbacks callbacks)
            {
                return OnWindows ? Dll.korvix_images_checker_label(path, ref callbacks)
                                 : SharedObject.korvix_images_checker_label(path, ref callbacks);
            }

            public static int Verify(byte[] path, ref Callbacks callbacks)
            {
                return OnWindows ? Dll.korvix_images_checker_verify(path, ref callbacks)
                                 : SharedObject.korvix_images_checker_verify(path, ref callbacks);
            }

            // The path is UTF-8 bytes ending in NUL, never a marshalled string (older .NET
            // would convert it to the ANSI code page). Each system's library is loaded only
            // when its first function is called, so the other name is never looked for.
            private static class Dll
            {
                [DllImport("korvix_images_checker", CallingConvention = CallingConvention.Cdecl)]
                public static extern int korvix_images_checker_label(byte[] path, ref Callbacks callbacks);

                [DllImport("korvix_images_checker", CallingConvention = CallingConvention.Cdecl)]
                public static extern int korvix_images_checker_verify(byte[] path, ref Callbacks callbacks);
            }

            // The runtime name, not the unversioned libkorvix_images_checker.so that only the
            // development package installs; a later major version is another name, so a host
            // never loads a library of another ABI.
            private static class SharedObject
            {
                private const string Name = "libkorvix_images_checker.so.1";

                [DllImport(Name, CallingConvention = CallingConvention.Cdecl)]
                public static extern int korvix_images_checker_label(byte[] path, ref Callbacks callbacks);

                [DllImport(Name, CallingConvention = CallingConvention.Cdecl)]
                public static extern int korvix_images_checker_verify(byte[] path, ref Callbacks callbacks);
            }
        }
    }
}
