/* A host whose only C runtime is the Universal CRT (ucrtbase.dll), as MSVC's /MD builds one:
   compiled by clang with mingw-w64's headers for the Universal CRT, linked by lld against
   import libraries made from .def files, with no start-up code of any runtime. Linked twice,
   with two entry points:
   - own_redirect_entry: the DLL writes its messages through msvcrt.dll, a runtime with
     descriptors and buffers of its own, so this host's own redirects of its stdout capture
     nothing of them. (Its _dup2 also closes the standard output handle, which msvcrt's
     descriptor 1 holds as well, so nothing else runs in that process.)
   - table_entry: the helper's table, as every other host runs it.
   The exit status is the number of failed cases. Working directory: holds own_redirect_device
   and table_device, fresh copies of the example device build. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include <korvix_images_checker.h>

#include "message_table.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int exit_code);

static char captured[4096];

/* The host points its descriptor 1 at a pipe around a verify call that fails, as it would
   for its own output: the library's message does not arrive. */
static int own_pipe_redirect(const char* changed_scatter_path)
{
    int fds[2];
    int saved;
    int result;
    int length;
    if (_pipe(fds, sizeof captured, _O_BINARY) != 0 || (saved = _dup(1)) < 0) {
        return 1;
    }
    fflush(stdout);
    _dup2(fds[1], 1);
    _close(fds[1]);
    result = korvix_images_checker_verify(changed_scatter_path, NULL);
    fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    length = _read(fds[0], captured, sizeof captured);
    _close(fds[0]);
    kic_print_case("the host's own _dup2 of its descriptor 1 to a pipe captures nothing", result,
                   captured, length > 0 ? (unsigned long)length : 0, result == -1 && length == 0);
    return !(result == -1 && length == 0);
}

/* The same with freopen of the host's stdout into a file. */
static int own_freopen_redirect(const char* changed_scatter_path)
{
    const char* file_name = "own_stdout.bin";
    FILE* file;
    int saved;
    int result;
    size_t length;
    fflush(stdout);
    if ((saved = _dup(1)) < 0 || freopen(file_name, "wb", stdout) == NULL) {
        return 1;
    }
    result = korvix_images_checker_verify(changed_scatter_path, NULL);
    fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    file = fopen(file_name, "rb");
    if (file == NULL) {
        return 1;
    }
    length = fread(captured, 1, sizeof captured, file);
    fclose(file);
    kic_print_case("the host's own freopen of its stdout to a file captures nothing", result,
                   captured, (unsigned long)length, result == -1 && length == 0);
    return !(result == -1 && length == 0);
}

void own_redirect_entry(void)
{
    const char* scatter = "own_redirect_device\\scatter.xml";
    FILE* image;
    unsigned int failures = 1;
    if (korvix_images_checker_label(scatter, NULL) == 0
        && (image = fopen("own_redirect_device\\boot.img", "ab")) != NULL) {
        failures = fputs("changed", image) < 0;
        failures += fclose(image) != 0;
        failures += (unsigned int)own_freopen_redirect(scatter);
        failures += (unsigned int)own_pipe_redirect(scatter);
    }
    fflush(stdout);
    ExitProcess(failures);
}

/* msvcrt's _dup2 closes the handle that its descriptor 1 held, which at first is the one
   that this host's descriptor 1 holds too: after the helper it must still write. */
static int own_stdout_still_writes(void)
{
    static const char line[] = "(written by the host through its own descriptor 1)\n";
    const int length = (int)(sizeof line - 1);
    int written;
    fflush(stdout);
    written = _write(1, line, (unsigned int)length);
    fputs(written == length ? "[ok]     " : "[FAILED] ", stdout);
    fputs("the host's own descriptor 1 still writes after the helper's calls\n", stdout);
    return written != length;
}

void table_entry(void)
{
    int failures = kic_run_message_table("table_device", '\\');
    failures += own_stdout_still_writes();
    fflush(stdout);
    ExitProcess((unsigned int)failures);
}
