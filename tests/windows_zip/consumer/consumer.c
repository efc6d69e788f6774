/* A C host linked against the ZIP's import library: labels a one-image build, changes the
 * image, and expects verify to report it, with progress calls for the image's name. */
#include <korvix_images_checker.h>

#include <stdio.h>
#include <string.h>

/* Writes a scatter description and an image into the folder given as the argument, labels them,
   appends to the image and verifies again. The progress callback copies each reported name into
   main's buffer, which is compared at the end. Exit code 0 means the expected results, 1 a
   different outcome and 2 a failed setup. */
static void on_progress(void* user_data, int32_t percent, uint64_t bytes, const char* name)
{
    (void)percent;
    (void)bytes;
    /* The 64 must match the size of last_name in main; a longer name is cut and still terminated. */
    snprintf((char*)user_data, 64, "%s", name);
}

static int write_file(const char* dir, const char* name, const char* mode, const char* text)
{
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE* file = fopen(path, mode);
    if (!file)
        return 0;
    fputs(text, file);
    /* Buffered text may only reach the disk on closing, so the result of fclose decides success. */
    return fclose(file) == 0;
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const char* dir = argv[1];
    char scatter[1024];
    snprintf(scatter, sizeof scatter, "%s/scatter.xml", dir);
    if (!write_file(dir, "scatter.xml", "w",
                    "<root><storage_type name=\"UFS\"><partition_index><file_name>b.img"
                    "</file_name></partition_index></storage_type></root>")
        || !write_file(dir, "b.img", "wb", "image bytes")) {
        return 2;
    }

    char last_name[64] = "";
    /* The members are set by position, so their order must follow the struct in the public header. */
    const images_checker_callbacks callbacks = {last_name, NULL, on_progress};
    const int labelled = korvix_images_checker_label(scatter, &callbacks);
    /* Mode "ab" appends, so the image keeps its old bytes and grows by seven. */
    if (!write_file(dir, "b.img", "ab", "changed"))
        return 2;
    const int verified = korvix_images_checker_verify(scatter, &callbacks);
    printf("\nlabel %d, verify after change %d, last image %s\n", labelled, verified, last_name);
    return labelled == KORVIX_IMAGES_CHECKER_OK && verified == KORVIX_IMAGES_CHECKER_FAILED
                   && strcmp(last_name, "b.img") == 0
               ? 0
               : 1;
}
