/* A C host that takes the library's message into a buffer of its own instead of standard
   output: labels a device build, then verifies it, and prints each result and message. */
#include <korvix_images_checker.h>
#include <korvix_images_checker_message.h>

#include <stdio.h>

int main(int argc, char** argv)
{
    char message[4096];
    int result;
    if (argc != 2) {
        fprintf(stderr, "usage: message_helper SCATTER_XML\n");
        return 64;
    }
    result = korvix_images_checker_call_with_message(korvix_images_checker_label, argv[1], NULL,
                                                     message, sizeof message);
    printf("label: %d %s\n", result, message); /* message is "" after a 0 */
    if (result != KORVIX_IMAGES_CHECKER_OK) {
        return 1;
    }
    result = korvix_images_checker_call_with_message(korvix_images_checker_verify, argv[1], NULL,
                                                     message, sizeof message);
    printf("verify: %d %s\n", result, message); /* -1 Image checksum mismatch: "..." */
    return result == KORVIX_IMAGES_CHECKER_OK ? 0 : 1;
}
