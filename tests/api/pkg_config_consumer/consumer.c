/* A C host of the installed library: labels and verifies a one-image build, then changes
 * the image and expects verify to report it, with its message taken by the installed
 * helper. Built only from what pkg-config says (Linux) and through find_package against the
 * unpacked Windows ZIP. */
#include <korvix_images_checker.h>
#include <korvix_images_checker_message.h>

#include <stdio.h>
#include <string.h>

/* Takes one small build through the C interface and reduces the results to an exit code: 0 when
   they are all as expected, 1 when one is not, 2 when the argument or the files cannot be set up.
   Label has to run before verify, which compares against what label wrote, and the image may
   change only after the clean verify. Both of those calls share one counter, reached through
   user_data. */
static void count_progress(void* user_data, int32_t percent, uint64_t bytes, const char* name)
{
    (void)percent;
    (void)bytes;
    (void)name;
    ++*(int*)user_data;
}

static int write_file(const char* dir, const char* name, const char* mode, const char* text)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE* file = fopen(path, mode);
    if (!file)
        return 0;
    fputs(text, file);
    /* Buffered text may reach the disk only at the close, so a failed close counts as a failed
       write. */
    return fclose(file) == 0;
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const char* dir = argv[1];
    char scatter[4096];
    char absent[4096];
    snprintf(scatter, sizeof scatter, "%s/scatter.xml", dir);
    snprintf(absent, sizeof absent, "%s/absent.xml", dir);
    if (!write_file(dir, "scatter.xml", "wb",
                    "<root><storage_type name=\"EMMC\"><partition_index>"
                    "<file_name>a.img</file_name></partition_index></storage_type></root>")
        || !write_file(dir, "a.img", "wb", "image bytes")) {
        return 2;
    }
    int progress_calls = 0;
    const images_checker_callbacks callbacks = {&progress_calls, NULL, count_progress};
    const int labelled = korvix_images_checker_label(scatter, &callbacks);
    const int verified = korvix_images_checker_verify(scatter, &callbacks);
    const int missing = korvix_images_checker_verify(absent, NULL);
    /* Append mode keeps the labelled bytes, so verify now reads "image byteschanged" against the
       checksum of "image bytes". */
    if (!write_file(dir, "a.img", "ab", "changed"))
        return 2;
    char message[4096];
    const int changed = korvix_images_checker_call_with_message(
        korvix_images_checker_verify, scatter, NULL, message, sizeof message);
#if defined(_WIN32)
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    char expected[4096];
    /* The image path keeps `dir` as it was passed and adds the platform's separator, even though
       the scatter path above was built with a forward slash. */
    snprintf(expected, sizeof expected, "Image checksum mismatch: \"%s%ca.img\"", dir, separator);
    printf("\nlabel %d, verify %d, absent %d, after a change %d with \"%s\", progress calls %d\n",
           labelled, verified, missing, changed, message, progress_calls);
    /* The four progress calls are two for a.img in label and two in verify; the calls given NULL
       callbacks add none. */
    return labelled == KORVIX_IMAGES_CHECKER_OK && verified == KORVIX_IMAGES_CHECKER_OK
                   && missing == KORVIX_IMAGES_CHECKER_NOT_FOUND
                   && changed == KORVIX_IMAGES_CHECKER_FAILED && strcmp(message, expected) == 0
                   && progress_calls == 4
               ? 0
               : 1;
}
