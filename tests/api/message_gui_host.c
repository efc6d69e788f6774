/* The message helper in a GUI-subsystem MinGW host (built with -mwindows), whose msvcrt
   descriptor 1 is open without a handle, as Windows starts a GUI program:
   - after a call descriptor 1 is taken again, so the host's next fopen does not get it, the
     host's printf does not land in that file and the next call's message holds only its
     own text;
   - a child process created with handle inheritance during a call holds the pipe's write
     end, and the call returns only once that child has exited.
   Under Wine a program started from a shell gets the shell's handles, so the program starts
   itself again without any standard output handle; that copy runs the cases, reports each
   failure on the standard error it inherits and exits with their number.
   Argument: a fresh copy of the example device build, without a manifest. */
#include <korvix_images_checker_message.h>

#include <io.h>
#include <stdio.h>
#include <string.h>

#define BROKEN_SCATTER "gui_broken.xml"
#define BROKEN_MESSAGE "<unspecified file>(1): unexpected end of data"
#define HOST_LOG "gui_host_log.txt"
/* How long the holding child keeps the pipe once released: a call that did not wait for it
   would return well within this time. */
#define HOLD_AFTER_RELEASE_MS 500

static char broken_path[512];
static char release_event_name[64];
static HANDLE holder_process;

static int check(int passed, const char* what)
{
    if (!passed) {
        fprintf(stderr, "[FAILED] %s\n", what);
    }
    return !passed;
}

static int write_text_file(const char* path, const char* text)
{
    FILE* file = fopen(path, "wb");
    int written;
    if (file == NULL) {
        return 0;
    }
    written = fputs(text, file) >= 0;
    return fclose(file) == 0 && written;
}

static int file_holds(const char* path, const char* text)
{
    char content[256];
    size_t length;
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        return 0;
    }
    length = fread(content, 1, sizeof content - 1, file);
    fclose(file);
    content[length] = '\0';
    return strcmp(content, text) == 0;
}

static int call_broken_label(char* message, size_t message_size)
{
    return korvix_images_checker_call_with_message(korvix_images_checker_label, broken_path, NULL,
                                                   message, message_size);
}

/* Starts this program again with `arguments` (after the program's own name). */
static HANDLE start_self(const char* arguments, STARTUPINFOA* startup)
{
    char self[MAX_PATH];
    char command_line[3 * MAX_PATH];
    PROCESS_INFORMATION process;
    GetModuleFileNameA(NULL, self, MAX_PATH);
    snprintf(command_line, sizeof command_line, "\"%s\" %s", self, arguments);
    if (!CreateProcessA(self, command_line, NULL, NULL, TRUE, 0, NULL, NULL, startup, &process)) {
        return NULL;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

static int descriptor_1_stays_taken(void)
{
    char message[256];
    FILE* log;
    int failures = 0;
    int result = call_broken_label(message, sizeof message);
    failures +=
        check(result == -1 && strcmp(message, BROKEN_MESSAGE) == 0, "the first call's message");
    failures += check(_get_osfhandle(1) != -1, "descriptor 1 is open after the call");

    log = fopen(HOST_LOG, "wb");
    if (log == NULL) {
        return failures + check(0, "the host opens its log");
    }
    failures += check(_fileno(log) != 1, "the host's log file did not get descriptor 1");
    printf("the host's printf\n");
    fflush(stdout);
    fputs("the host's log\n", log); /* left in the log's buffer during the next call */
    result = call_broken_label(message, sizeof message);
    failures += check(result == -1 && strcmp(message, BROKEN_MESSAGE) == 0,
                      "the next call's message holds only its own text");
    fclose(log);
    failures += check(file_holds(HOST_LOG, "the host's log\n"),
                      "the host's log holds only the host's log line");
    return failures;
}

/* The operation for the helper: starts a child that inherits every inheritable handle, the
   pipe's write end in descriptor 1 among them, and releases it once the label has returned. */
static int label_with_holding_child(const char* path, const images_checker_callbacks* callbacks)
{
    char arguments[96];
    STARTUPINFOA startup;
    HANDLE release = OpenEventA(EVENT_MODIFY_STATE, FALSE, release_event_name);
    int result;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    snprintf(arguments, sizeof arguments, "--hold %s", release_event_name);
    holder_process = start_self(arguments, &startup);
    result = korvix_images_checker_label(path, callbacks);
    SetEvent(release);
    CloseHandle(release);
    return result;
}

static int call_waits_for_a_child_holding_the_pipe(void)
{
    char message[256];
    HANDLE release;
    int result;
    int failures = 0;
    snprintf(release_event_name, sizeof release_event_name, "kic_message_gui_host_%lu",
             (unsigned long)GetCurrentProcessId());
    release = CreateEventA(NULL, TRUE, FALSE, release_event_name);
    result = korvix_images_checker_call_with_message(label_with_holding_child, broken_path, NULL,
                                                     message, sizeof message);
    failures += check(holder_process != NULL, "the holding child starts");
    failures += check(result == -1 && strcmp(message, BROKEN_MESSAGE) == 0,
                      "the message with a child holding the pipe");
    failures +=
        check(holder_process != NULL && WaitForSingleObject(holder_process, 0) == WAIT_OBJECT_0,
              "the call returned only after the child holding the pipe had exited");
    if (holder_process != NULL) {
        WaitForSingleObject(holder_process, INFINITE);
        CloseHandle(holder_process);
    }
    CloseHandle(release);
    return failures;
}

static int run_cases(const char* device_dir)
{
    int failures = 0;
    snprintf(broken_path, sizeof broken_path, "%s\\%s", device_dir, BROKEN_SCATTER);
    if (check(write_text_file(broken_path, "<root><storage_type>"), "writing " BROKEN_SCATTER)) {
        return 1;
    }
    if (check(_get_osfhandle(1) == -2, "descriptor 1 is open without a handle at start")) {
        return 1;
    }
    failures += descriptor_1_stays_taken();
    failures += call_waits_for_a_child_holding_the_pipe();
    return failures;
}

static int hold(const char* event_name)
{
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, event_name);
    if (release == NULL) {
        return 1;
    }
    WaitForSingleObject(release, 60000);
    CloseHandle(release);
    Sleep(HOLD_AFTER_RELEASE_MS);
    return 0;
}

/* This program again, without standard input or output handles and with this one's standard
   error, on which it reports. Returns its exit code. */
static int run_without_standard_output(const char* device_dir)
{
    char arguments[MAX_PATH + 16];
    STARTUPINFOA startup;
    HANDLE error_copy = NULL;
    HANDLE cases;
    DWORD exit_code = 1;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(),
                    &error_copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = error_copy;
    snprintf(arguments, sizeof arguments, "--cases \"%s\"", device_dir);
    cases = start_self(arguments, &startup);
    if (cases == NULL) {
        fputs("[FAILED] cannot start the cases without standard output\n", stderr);
        return 1;
    }
    WaitForSingleObject(cases, INFINITE);
    GetExitCodeProcess(cases, &exit_code);
    CloseHandle(cases);
    fprintf(stderr, "%lu failed checks in the GUI host without standard output\n",
            (unsigned long)exit_code);
    return (int)exit_code;
}

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "--hold") == 0) {
        return hold(argv[2]);
    }
    if (argc == 3 && strcmp(argv[1], "--cases") == 0) {
        return run_cases(argv[2]);
    }
    if (argc != 2) {
        fputs("usage: api_message_gui_host DEVICE_DIR\n", stderr);
        return 2;
    }
    return run_without_standard_output(argv[1]);
}
