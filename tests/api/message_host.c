/* Runs the helper's cases through this platform's own C runtime: the process's descriptor 1
   on Linux, msvcrt.dll (which the DLL shares with a MinGW host) on Windows. Then, with
   descriptor 1 closed: the helper still takes the message, and descriptor 1 is closed again
   afterwards. (A Windows process without a console has it open without a handle instead:
   message_gui_host.c.)
   Argument: a fresh copy of the example device build, without a manifest. */
#include <korvix_images_checker_message.h>

#include <stdio.h>
#include <string.h>

#include "message_table.h"

#if defined(_WIN32)
#  include <io.h>
#  define SEPARATOR '\\'
#  define DESCRIPTOR_1_CLOSED() (_get_osfhandle(1) == -1)
#  define CLOSE_DESCRIPTOR_1() _close(1)
#else
#  include <fcntl.h>
#  include <unistd.h>
#  define SEPARATOR '/'
#  define DESCRIPTOR_1_CLOSED() (fcntl(1, F_GETFD) == -1)
#  define CLOSE_DESCRIPTOR_1() close(1)
#endif

/* Two calls in a row, each on the malformed scatter description that the table wrote. */
static int run_without_stdout(const char* device_dir)
{
    char path[256];
    char message[256];
    int failures = 0;
    int call;
    snprintf(path, sizeof path, "%s%cbroken.xml", device_dir, SEPARATOR);
    fflush(stdout);
    CLOSE_DESCRIPTOR_1();
    for (call = 1; call <= 2; ++call) {
        const int result = korvix_images_checker_call_with_message(
            korvix_images_checker_label, path, NULL, message, sizeof message);
        const int passed = result == -1
                           && strcmp(message, "<unspecified file>(1): unexpected end of data") == 0
                           && DESCRIPTOR_1_CLOSED();
        fprintf(stderr, "%s descriptor 1 closed, call %d | %d | \"%s\" | closed again: %s\n",
                passed ? "[ok]    " : "[FAILED]", call, result, message,
                DESCRIPTOR_1_CLOSED() ? "yes" : "no");
        failures += !passed;
    }
    return failures;
}

int main(int argc, char** argv)
{
    int failures;
    if (argc != 2) {
        fputs("usage: api_message_host DEVICE_DIR\n", stderr);
        return 2;
    }
    failures = kic_run_message_table(argv[1], SEPARATOR);
    failures += run_without_stdout(argv[1]);
    return failures == 0 ? 0 : 1;
}
