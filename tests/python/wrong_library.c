/* A shared library under the package's library name that is not the library: it loads, and
   has neither of the two functions. */
int korvix_images_checker_stray(void);

int korvix_images_checker_stray(void)
{
    return 0;
}
