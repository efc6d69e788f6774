// Load and unload entry of the Windows DLL.
#include <windows.h>

// The library keeps no per-process or per-thread state, so attaching and detaching have
// nothing to set up or release: every notification only reports success.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/)
{
    return TRUE;
}
