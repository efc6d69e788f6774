/* The message helper in a MinGW host (msvcrt.dll, the DLL's own runtime) on a console: after
   a failing call, stdout has taken no buffer of its own, so the console gets each write at
   once as before the call, and a buffering that the host chose with setvbuf is kept.
   Argument: none, full or unbuffered, the host's choice before the call. Run under a
   pseudo-terminal, which Wine makes the console. */
#include <korvix_images_checker_message.h>

#include <io.h>
#include <stdio.h>
#include <string.h>

#define HOST_BUFFER_BYTES 512

static int check(int passed, const char* what)
{
    fprintf(stderr, "%s %s | stdout flags 0x%x, buffer %d bytes\n",
            passed ? "[ok]    " : "[FAILED]", what, (unsigned)stdout->_flag, stdout->_bufsiz);
    return !passed;
}

int main(int argc, char** argv)
{
    const int own_buffer = 0x0008; /* _IOMYBUF */
    const int unbuffered = 0x0004; /* _IONBF */
    char message[256];
    char scatter[64];
    FILE* broken;
    int failures = 0;
    int result;
    if (argc != 2) {
        fputs("usage: api_message_console_host none|full|unbuffered\n", stderr);
        return 2;
    }
    if (!_isatty(1)) {
        fputs("descriptor 1 is not a console\n", stderr);
        return 2;
    }
    /* One file per choice: the cases run at the same time in one folder. */
    snprintf(scatter, sizeof scatter, "broken_%.20s.xml", argv[1]);
    broken = fopen(scatter, "wb");
    if (broken == NULL || fputs("<root><storage_type>", broken) < 0 || fclose(broken) != 0) {
        return 2;
    }
    if (strcmp(argv[1], "full") == 0) {
        setvbuf(stdout, NULL, _IOFBF, HOST_BUFFER_BYTES);
    } else if (strcmp(argv[1], "unbuffered") == 0) {
        setvbuf(stdout, NULL, _IONBF, 0);
    }
    result = korvix_images_checker_call_with_message(korvix_images_checker_label, scatter, NULL,
                                                     message, sizeof message);
    failures +=
        check(result == -1 && strcmp(message, "<unspecified file>(1): unexpected end of data") == 0,
              "the call's message");
    fputs("line\n", stdout);
    if (strcmp(argv[1], "full") == 0) {
        failures += check((stdout->_flag & own_buffer) != 0 && stdout->_bufsiz == HOST_BUFFER_BYTES,
                          "the host's full buffering kept");
        fflush(stdout);
    } else if (strcmp(argv[1], "unbuffered") == 0) {
        failures += check((stdout->_flag & unbuffered) != 0, "the host's unbuffered stdout kept");
    } else {
        failures += check((stdout->_flag & (own_buffer | unbuffered)) == 0 && stdout->_bufsiz == 0,
                          "no buffer of stdout's own on the console");
    }
    return failures;
}
