/* Runs the helper's cases through this platform's own C runtime: the process's descriptor 1
   on Linux, msvcrt.dll (which the DLL shares with a MinGW host) on Windows.
   Argument: a fresh copy of the example device build, without a manifest. */
#include "message_table.h"

#include <stdio.h>

int main(int argc, char** argv)
{
#if defined(_WIN32)
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    if (argc != 2) {
        fputs("usage: api_message_host DEVICE_DIR\n", stderr);
        return 2;
    }
    return kic_run_message_table(argv[1], separator, NULL) == 0 ? 0 : 1;
}
