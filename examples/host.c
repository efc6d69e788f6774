/* A minimal host: labels a device build, then verifies it, printing every callback. */
#include <korvix_images_checker.h>

#include <stdio.h>

/* Answers each query with false, so a call made through run is not stopped from this side. */
static bool KORVIX_IMAGES_CHECKER_CALL never_cancel(void* user_data)
{
    (void)user_data;
    return false;
}

/* run passes the operation's name as user_data, which labels each line. The casts give printf the
   exact types that %d and %llu expect. */
static void KORVIX_IMAGES_CHECKER_CALL print_progress(void* user_data, int32_t percent,
                                                      uint64_t bytes_processed, const char* name)
{
    printf("  %s: %s %3d %% (%llu bytes)\n", (const char*)user_data, name, (int)percent,
           (unsigned long long)bytes_processed);
}

static int run(const char* operation,
               int(KORVIX_IMAGES_CHECKER_CALL* call)(const char*, const images_checker_callbacks*),
               const char* scatter_path)
{
    /* Members are set by position: user data, cancel query, progress. The cast drops const only to
       fit void*; print_progress reads the text and never writes it. */
    images_checker_callbacks callbacks = {(void*)operation, never_cancel, print_progress};
    printf("%s %s\n", operation, scatter_path);
    const int result = call(scatter_path, &callbacks);
    fflush(stdout); /* the library's message, if any, has no line end */
    printf("\n%s result: %d\n", operation, result);
    return result;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s SCATTER_DESCRIPTION\n", argv[0]);
        return 64;
    }
    /* verify runs only after a successful label, because it checks against the manifest that label
       writes. */
    if (run("label", korvix_images_checker_label, argv[1]) != KORVIX_IMAGES_CHECKER_OK) {
        return 1;
    }
    return run("verify", korvix_images_checker_verify, argv[1]) == KORVIX_IMAGES_CHECKER_OK ? 0 : 1;
}
