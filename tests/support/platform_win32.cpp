// Test support on Windows: UTF-8 from the UTF-16 path, threads made with CreateThread,
// truncation that shares the file with its readers, VirtualAlloc reservations.
#include "platform.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>

namespace kic::test {

std::string utf8_path(const fs::path& path)
{
    const std::wstring& wide = path.native();
    const int wide_units = static_cast<int>(wide.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_units, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_units, &text[0], bytes, nullptr, nullptr);
    }
    return text;
}

namespace {

// A thread function of the system's convention (stdcall on x86), as CreateThread calls it.
DWORD WINAPI run_body(void* body)
{
    (*static_cast<const std::function<void()>*>(body))();
    return 0;
}

}  // namespace

// The size is the reservation of the new thread's stack, as a host's CreateThread call
// with STACK_SIZE_PARAM_IS_A_RESERVATION sets it; without the flag it would be only the
// initial commit, and the stack could grow to the program's default of 2 MiB.
void run_on_small_stack(std::size_t stack_bytes, const std::function<void()>& body)
{
    HANDLE thread =
        CreateThread(nullptr, stack_bytes, run_body, const_cast<std::function<void()>*>(&body),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr) << "CreateThread failed with error " << GetLastError();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

void shrink_file(const fs::path& path, std::uint64_t size_bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("shrink_file: cannot open " + path.string() + ", error "
                                 + std::to_string(GetLastError()));
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size_bytes);
    const bool cut = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!cut) {
        throw std::runtime_error("shrink_file: cannot cut " + path.string() + ", error "
                                 + std::to_string(error));
    }
}

void* reserve_address_space(std::size_t bytes)
{
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

void release_address_space(void* start, std::size_t)
{
    VirtualFree(start, 0, MEM_RELEASE);
}

}  // namespace kic::test
