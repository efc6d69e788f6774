/* Labels a device build, then verifies it: first_host path/to/scatter.xml */
#include <korvix_images_checker.h>

#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: first_host SCATTER_DESCRIPTION\n");
        return 64;
    }
    int result = korvix_images_checker_label(argv[1], NULL); /* writes scatter_checksum.xml */
    if (result == KORVIX_IMAGES_CHECKER_OK) {
        result = korvix_images_checker_verify(argv[1], NULL); /* checks every image it lists */
    }
    fflush(stdout); /* a failure's message, which the library writes without a line end */
    printf("\nresult: %d\n", result); /* 0 ok, -1 failed, -2 not found, -3 cancelled */
    return result == KORVIX_IMAGES_CHECKER_OK ? 0 : 1;
}
