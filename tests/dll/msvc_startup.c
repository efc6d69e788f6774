/* What MSVC links into a program of its own beside ucrtbase.dll, for the examples that the
   stand-in for MSVC builds (clang and lld-link, without MSVC's libraries): the start-up
   code that calls main or wmain with the command line's arguments, and the printf family,
   which MSVC's headers define inline over ucrtbase's __stdio_common_vfprintf. Compiled with
   -DKIC_WIDE_MAIN for a program with wmain. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

__declspec(dllimport) int* __cdecl __p___argc(void);
#if defined(KIC_WIDE_MAIN)
__declspec(dllimport) int __cdecl _configure_wide_argv(int mode);
__declspec(dllimport) wchar_t*** __cdecl __p___wargv(void);
int __cdecl wmain(int argc, wchar_t** argv);
#else
__declspec(dllimport) int __cdecl _configure_narrow_argv(int mode);
__declspec(dllimport) char*** __cdecl __p___argv(void);
int __cdecl main(int argc, char** argv);
#endif

enum { ARGUMENTS_UNEXPANDED = 1 }; /* _crt_argv_unexpanded_arguments */

int __cdecl printf(const char* format, ...)
{
    va_list arguments;
    int written;
    va_start(arguments, format);
    written = __stdio_common_vfprintf(0, stdout, format, NULL, arguments);
    va_end(arguments);
    return written;
}

int __cdecl fprintf(FILE* stream, const char* format, ...)
{
    va_list arguments;
    int written;
    va_start(arguments, format);
    written = __stdio_common_vfprintf(0, stream, format, NULL, arguments);
    va_end(arguments);
    return written;
}

#if defined(KIC_WIDE_MAIN)
void __cdecl wmainCRTStartup(void)
{
    _configure_wide_argv(ARGUMENTS_UNEXPANDED);
    exit(wmain(*__p___argc(), *__p___wargv()));
}
#else
/* clang calls it first thing in main for a MinGW target, where it runs constructors. */
void __cdecl __main(void) {}

void __cdecl mainCRTStartup(void)
{
    _configure_narrow_argv(ARGUMENTS_UNEXPANDED);
    exit(main(*__p___argc(), *__p___argv()));
}
#endif
