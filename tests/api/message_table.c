/* The cases of korvix_images_checker_call_with_message, in the order they run: each one
   changes the device build as its step says, calls one operation through the helper and
   compares the result code and every captured byte. Standard C only (and the helper), so
   that a host whose only C runtime is ucrtbase.dll runs it as well. */
#include "message_table.h"

#include <korvix_images_checker_message.h>

#include <stdio.h>
#include <string.h>

#if !defined(_WIN32)
#  include <fcntl.h>
#endif

#define LONG_NAME_32K 32768u
#define LONG_NAME_128K (128u * 1024u)
#define MESSAGE_BYTES (LONG_NAME_128K + 1024u)
/* Enough calls that a handle left open by each stands out from anything else. */
#define REPEATED_CALLS 300

/* Static, not on the stack: a host without a C runtime has no stack probe for big frames. */
static char message[MESSAGE_BYTES];
static char expected[MESSAGE_BYTES];
static char long_name[LONG_NAME_128K + 8];

/* What a case does to the device build before its call. */
enum step {
    NO_STEP,
    CHANGE_BOOT_IMAGE,
    REMOVE_BOOT_IMAGE,
    WRITE_MALFORMED_SCATTER,
    DIRECT_CALL_FIRST,
    WRITE_LONG_NAME_SCATTERS
};

/* The long names are missing images whose path the file system refuses: Windows reports
   such a path as not found, Linux as too long, which ends the call with the file-system
   library's text. */
#if defined(_WIN32)
#  define LONG_PATH_PREFIX "File not found:"
#  define LONG_PATH_SUFFIX ""
#else
#  define LONG_PATH_PREFIX "boost::filesystem::status: File name too long: \""
#  define LONG_PATH_SUFFIX "\""
#endif

struct message_case {
    const char* name;
    enum step step;
    int label; /* 1: label, 0: verify */
    const char* scatter_file;
    int cancel;          /* is_cancelled answers true */
    size_t buffer_bytes; /* 0: the whole buffer */
    int expected_result;
    /* The expected message: prefix, then (when image is set) the device folder, the
       separator and image, then suffix; cut to buffer_bytes - 1. */
    const char* prefix;
    const char* image;
    const char* suffix;
};

static const struct message_case CASES[] = {
    {"label of the unchanged build", NO_STEP, 1, "scatter.xml", 0, 0, 0, "", 0, ""},
    {"verify of the unchanged build", NO_STEP, 0, "scatter.xml", 0, 0, 0, "", 0, ""},
    {"scatter description that does not exist", NO_STEP, 0, "absent.xml", 0, 0, -2, "", 0, ""},
    {"cancelled before the first chunk", NO_STEP, 0, "scatter.xml", 1, 0, -3, "", 0, ""},
    {"changed image", CHANGE_BOOT_IMAGE, 0, "scatter.xml", 0, 0, -1, "Image checksum mismatch: \"",
     "boot.img", "\""},
    {"missing image, right after", REMOVE_BOOT_IMAGE, 0, "scatter.xml", 0, 0, -1,
     "File not found:", "boot.img", ""},
    {"malformed scatter description: the exception's text", WRITE_MALFORMED_SCATTER, 1,
     "broken.xml", 0, 0, -1, "<unspecified file>(1): unexpected end of data", 0, ""},
    {"the same after a direct call that left its message in the buffer", DIRECT_CALL_FIRST, 1,
     "broken.xml", 0, 0, -1, "<unspecified file>(1): unexpected end of data", 0, ""},
    {"missing image with a path of 32 KiB", WRITE_LONG_NAME_SCATTERS, 1, "long32k.xml", 0, 0, -1,
     LONG_PATH_PREFIX, "32k", LONG_PATH_SUFFIX},
    {"the same message cut to a buffer of 16 bytes", NO_STEP, 1, "long32k.xml", 0, 16, -1,
     LONG_PATH_PREFIX, "32k", LONG_PATH_SUFFIX},
    {"missing image with a path of 128 KiB, more than a pipe holds", NO_STEP, 1, "long128k.xml", 0,
     0, -1, LONG_PATH_PREFIX, "128k", LONG_PATH_SUFFIX},
    {"the same message cut to a buffer of 16 bytes: the rest is still read", NO_STEP, 1,
     "long128k.xml", 0, 16, -1, LONG_PATH_PREFIX, "128k", LONG_PATH_SUFFIX},
    {"a buffer of one byte: only the NUL", NO_STEP, 0, "absent-too.xml", 0, 1, -2, "", 0, ""},
    {"a buffer of one byte after a failure", NO_STEP, 1, "broken.xml", 0, 1, -1,
     "<unspecified file>(1): unexpected end of data", 0, ""},
};

static bool always_cancel(void* user_data)
{
    (void)user_data;
    return true;
}

static void join_path(char* out, const char* device_dir, char separator, const char* name)
{
    size_t dir_length = strlen(device_dir);
    memcpy(out, device_dir, dir_length);
    out[dir_length] = separator;
    strcpy(out + dir_length + 1, name);
}

/* "32k" and "128k" stand for image names of that many bytes: "aaa...a.img". */
static const char* image_name(const char* image)
{
    size_t length;
    if (strcmp(image, "32k") == 0) {
        length = LONG_NAME_32K;
    } else if (strcmp(image, "128k") == 0) {
        length = LONG_NAME_128K;
    } else {
        return image;
    }
    memset(long_name, 'a', length - 4);
    memcpy(long_name + length - 4, ".img", 5);
    return long_name;
}

static int write_file(const char* path, const char* text, const char* mode)
{
    FILE* file = fopen(path, mode);
    int written;
    if (file == NULL) {
        return 0;
    }
    written = fputs(text, file) >= 0;
    return fclose(file) == 0 && written;
}

static int write_long_name_scatter(const char* path, const char* image)
{
    FILE* file = fopen(path, "wb");
    int written;
    if (file == NULL) {
        return 0;
    }
    written = fputs(
                  "<root><storage_type name=\"EMMC\"><partition_index name=\"SYS0\">"
                  "<partition_name>boot</partition_name><file_name>",
                  file)
                  >= 0
              && fputs(image_name(image), file) >= 0
              && fputs("</file_name></partition_index></storage_type></root>", file) >= 0;
    return fclose(file) == 0 && written;
}

static void print_text(const char* text)
{
    fputs(text, stdout);
}

static int run_step(enum step step, const char* device_dir, char separator)
{
    static char path[256];
    switch (step) {
    case NO_STEP: return 1;
    case CHANGE_BOOT_IMAGE:
        join_path(path, device_dir, separator, "boot.img");
        return write_file(path, "changed", "ab");
    case REMOVE_BOOT_IMAGE:
        join_path(path, device_dir, separator, "boot.img");
        return remove(path) == 0;
    case WRITE_MALFORMED_SCATTER:
        join_path(path, device_dir, separator, "broken.xml");
        return write_file(path, "<root><storage_type>", "wb");
    case DIRECT_CALL_FIRST:
        /* Its message waits, unflushed, in the buffer of the runtime's stdout; the helper
           must send it where it was going, not take it for its own call's message. */
        join_path(path, device_dir, separator, "broken.xml");
        print_text("(a direct call's message, where it was going: ");
        if (korvix_images_checker_label(path, NULL) != -1) {
            return 0;
        }
        print_text(")\n");
        return 1;
    case WRITE_LONG_NAME_SCATTERS:
        join_path(path, device_dir, separator, "long32k.xml");
        if (!write_long_name_scatter(path, "32k")) {
            return 0;
        }
        join_path(path, device_dir, separator, "long128k.xml");
        return write_long_name_scatter(path, "128k");
    }
    return 0;
}

static void build_expected(const struct message_case* c, const char* device_dir, char separator,
                           size_t buffer_bytes)
{
    size_t length;
    strcpy(expected, c->prefix);
    if (c->image != NULL) {
        length = strlen(expected);
        join_path(expected + length, device_dir, separator, image_name(c->image));
    }
    strcat(expected, c->suffix);
    if (strlen(expected) > buffer_bytes - 1) {
        expected[buffer_bytes - 1] = '\0';
    }
}

/* The result code as text: the codes are -3 to 0, anything else prints as "?". */
static const char* result_text(int result)
{
    static const char* const TEXTS[] = {"-3", "-2", "-1", "0"};
    return result >= -3 && result <= 0 ? TEXTS[result + 3] : "?";
}

static void print_number(unsigned long value)
{
    char digits[24];
    int at = (int)sizeof digits - 1;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + value % 10);
        value /= 10;
    } while (value > 0);
    print_text(digits + at);
}

void kic_print_case(const char* name, int result, const char* captured, unsigned long length,
                    int passed)
{
    print_text(passed ? "[ok]     " : "[FAILED] ");
    print_text(name);
    print_text(" | ");
    print_text(result_text(result));
    print_text(" | ");
    print_number(length);
    print_text(" bytes \"");
    if (length > 72) {
        fwrite(captured, 1, 40, stdout);
        print_text("...");
        fwrite(captured + length - 24, 1, 24, stdout);
    } else {
        fwrite(captured, 1, length, stdout);
    }
    print_text("\"\n");
}

unsigned long kic_count_open_handles(void)
{
    unsigned long count = 0;
#if defined(_WIN32)
    /* Handle values are multiples of 4; a process of these tests holds far fewer. */
    unsigned long value;
    for (value = 4; value < 4 * 16384ul; value += 4) {
        DWORD flags;
        count += GetHandleInformation((HANDLE)(ULONG_PTR)value, &flags) != 0;
    }
#else
    int fd;
    for (fd = 0; fd < 1024; ++fd) {
        count += fcntl(fd, F_GETFD) != -1;
    }
#endif
    return count;
}

/* Every call closes what it opened: the pipe's ends, the drain thread's handle, the copies
   of descriptor 1. */
static int run_repeated_calls(const char* device_dir, char separator)
{
    static char scatter_path[256];
    unsigned long before;
    unsigned long after;
    int results_right = 1;
    int passed;
    int call;
    join_path(scatter_path, device_dir, separator, "absent.xml");
    before = kic_count_open_handles();
    for (call = 0; call < REPEATED_CALLS; ++call) {
        results_right &=
            korvix_images_checker_call_with_message(korvix_images_checker_verify, scatter_path,
                                                    NULL, message, sizeof message)
            == -2;
    }
    after = kic_count_open_handles();
    passed = results_right && after == before;
    print_text(passed ? "[ok]     " : "[FAILED] ");
    print_number(REPEATED_CALLS);
    print_text(" calls leave the open handles as they were: ");
    print_number(before);
    print_text(" before, ");
    print_number(after);
    print_text(" after\n");
    return !passed;
}

int kic_run_message_table(const char* device_dir, char separator)
{
    static char scatter_path[256];
    const images_checker_callbacks cancelling = {NULL, always_cancel, NULL};
    int failures = 0;
    size_t i;
    for (i = 0; i < sizeof CASES / sizeof CASES[0]; ++i) {
        const struct message_case* c = &CASES[i];
        size_t buffer_bytes = c->buffer_bytes ? c->buffer_bytes : sizeof message;
        const char* end;
        int result;
        int passed;
        if (!run_step(c->step, device_dir, separator)) {
            print_text("[FAILED] cannot prepare: ");
            print_text(c->name);
            print_text("\n");
            return failures + 1;
        }
        join_path(scatter_path, device_dir, separator, c->scatter_file);
        /* A byte that must be overwritten: the helper always terminates the message. */
        memset(message, 'x', sizeof message);
        result = korvix_images_checker_call_with_message(
            c->label ? korvix_images_checker_label : korvix_images_checker_verify, scatter_path,
            c->cancel ? &cancelling : NULL, message, buffer_bytes);
        build_expected(c, device_dir, separator, buffer_bytes);
        end = (const char*)memchr(message, '\0', buffer_bytes);
        passed = result == c->expected_result && end != NULL && strcmp(message, expected) == 0;
        kic_print_case(c->name, result, message, (unsigned long)(end != NULL ? end - message : 0),
                       passed);
        failures += !passed;
    }
    return failures + run_repeated_calls(device_dir, separator);
}
