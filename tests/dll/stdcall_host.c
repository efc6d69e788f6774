/* A host whose compiler makes stdcall its default calling convention (-mrtd on 32-bit x86, as
   MSVC's /Gz does; x64 has one convention and builds it plainly). It reaches the two
   functions, is called back and runs the message helper only through the conventions that
   the headers name: without them it would not even link (its references would be the
   stdcall names korvix_images_checker_label@8 and so on), and callbacks of the wrong
   convention would pop the library's arguments a second time. It labels and verifies a
   fresh copy of the example device build with both callbacks, cancels a label, and takes
   the message of a changed image through the helper.
   Argument: that copy's folder. Prints one line per check; the exit status is the number of
   failed checks. */
#include <korvix_images_checker_message.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "record_layout.h"

/* What the callbacks saw in one call; each finds it through its user_data, so a wrong
   user_data shows in the counts (or ends the process). */
struct call_log {
    unsigned int cancel_at_query; /* the query asks to stop at this call; 0: never */
    unsigned int cancel_queries;
    unsigned int progress_calls;
    unsigned int out_of_order;     /* an image's bytes or percent going back, percent > 100 */
    unsigned int images_completed; /* progress calls with 100 % */
    uint64_t last_bytes;
    int32_t last_percent;
};

static bool KORVIX_IMAGES_CHECKER_CALL cancel_query(void* user_data)
{
    struct call_log* log = (struct call_log*)user_data;
    ++log->cancel_queries;
    return log->cancel_at_query != 0 && log->cancel_queries >= log->cancel_at_query;
}

static void KORVIX_IMAGES_CHECKER_CALL record_progress(void* user_data, int32_t percent,
                                                       uint64_t bytes_processed, const char* name)
{
    struct call_log* log = (struct call_log*)user_data;
    ++log->progress_calls;
    /* Each image starts with 0 % and 0 bytes; within an image both only grow. */
    const int starts_image = percent == 0 && bytes_processed == 0;
    if (name == NULL || percent < 0 || percent > 100
        || (!starts_image && (bytes_processed < log->last_bytes || percent < log->last_percent))) {
        ++log->out_of_order;
    }
    log->images_completed += percent == 100;
    log->last_bytes = bytes_processed;
    log->last_percent = percent;
}

static int run_with_callbacks(
    int(KORVIX_IMAGES_CHECKER_CALL* operation)(const char*, const images_checker_callbacks*),
    const char* path, struct call_log* log)
{
    images_checker_callbacks callbacks;
    callbacks.user_data = log;
    callbacks.is_cancelled = cancel_query;
    callbacks.on_progress = record_progress;
    return operation(path, &callbacks);
}

static int check(const char* what, int passed)
{
    printf("%s %s\n", passed ? "[ok]    " : "[FAILED]", what);
    return !passed;
}

static int label_and_verify(const char* scatter)
{
    struct call_log label = {0};
    struct call_log verify = {0};
    int failures = 0;
    const int labelled = run_with_callbacks(korvix_images_checker_label, scatter, &label);
    const int verified = run_with_callbacks(korvix_images_checker_verify, scatter, &verify);
    failures += check("label returns 0", labelled == 0);
    failures += check("verify returns 0", verified == 0);
    /* The example build has three images, boot.img with a companion: four files labelled
       and verified, each read in one chunk after its 0 % call. */
    failures += check(
        "label: 4 files, 2 progress calls and 1 query each",
        label.progress_calls == 8 && label.images_completed == 4 && label.cancel_queries == 4);
    failures += check(
        "verify: 4 files, 2 progress calls and 1 query each",
        verify.progress_calls == 8 && verify.images_completed == 4 && verify.cancel_queries == 4);
    failures += check("progress in order", label.out_of_order + verify.out_of_order == 0);
    return failures;
}

static int cancel_first_query(const char* scatter)
{
    struct call_log log = {0};
    log.cancel_at_query = 1;
    const int result = run_with_callbacks(korvix_images_checker_label, scatter, &log);
    return check("label cancelled at the first query: -3 after one 0 % call",
                 result == -3 && log.cancel_queries == 1 && log.progress_calls == 1
                     && log.last_percent == 0);
}

static int message_of_changed_image(const char* device_dir, const char* scatter)
{
    char path[512];
    char expected[600];
    char message[600];
    FILE* image;
    snprintf(path, sizeof path, "%s\\boot.img", device_dir);
    if (korvix_images_checker_label(scatter, NULL) != 0 || (image = fopen(path, "ab")) == NULL) {
        return check("label, then change boot.img", 0);
    }
    fputs("changed", image);
    fclose(image);
    snprintf(expected, sizeof expected, "Image checksum mismatch: \"%s\"", path);
    const int result = korvix_images_checker_call_with_message(
        korvix_images_checker_verify, scatter, NULL, message, sizeof message);
    return check("the helper takes verify's message of the changed image",
                 result == -1 && strcmp(message, expected) == 0);
}

/* The start-up code calls main the C way, whatever this file's default. */
int __cdecl main(int argc, char** argv)
{
    char scatter[512];
    int failures;
    if (argc != 2) {
        fputs("usage: kic_stdcall_host DEVICE_DIR\n", stderr);
        return 100;
    }
    snprintf(scatter, sizeof scatter, "%s\\scatter.xml", argv[1]);
    failures = label_and_verify(scatter);
    failures += cancel_first_query(scatter);
    failures += message_of_changed_image(argv[1], scatter);
    return failures;
}
