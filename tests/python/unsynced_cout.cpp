// A C++ module of a Python host that turns off std::cout's sync with C's stdio, as C++ code
// of a process may do at its start: std::cout then keeps a buffer of its own.
#include <iostream>

extern "C" __attribute__((visibility("default"))) void kic_turn_off_stdio_sync()
{
    std::ios::sync_with_stdio(false);
}
