// Child processes for the CLI cases on Windows: CreateProcessW with both outputs on pipes.
#include "tool_process.hpp"

#include <stdexcept>
#include <thread>

#include <windows.h>

namespace kic::cli_test {

namespace {

std::wstring utf16_from_utf8(const std::string& text)
{
    if (text.empty())
        return L"";
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

// Quotes one argument so that the child's command-line splitting gives it back unchanged:
// backslashes count only before a quote, where each one is doubled.
std::wstring quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(2 * backslashes, L'\\');
    return result + L"\"";
}

std::wstring command_line_for(const std::string& program, const std::vector<std::string>& args)
{
    std::wstring line = quoted(utf16_from_utf8(program));
    for (const std::string& arg : args)
        line += L" " + quoted(utf16_from_utf8(arg));
    return line;
}

// A pipe whose writing end the child inherits and whose reading end stays here.
struct pipe_ends {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

pipe_ends make_pipe()
{
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    pipe_ends ends;
    if (!CreatePipe(&ends.read, &ends.write, &inheritable, 0))
        throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(ends.read, HANDLE_FLAG_INHERIT, 0);
    return ends;
}

HANDLE open_null_input()
{
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, 0, nullptr);
}

std::string read_to_end(HANDLE pipe)
{
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        text.append(buffer, n);
    return text;
}

// The child's text-mode streams end lines with CR LF.
std::string with_lf_line_ends(std::string text)
{
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

// A status of 0xC0000000 or more is the system ending the process (an access violation,
// for example), not an exit code of the program.
int exit_code_of(DWORD status)
{
    return status >= 0xC0000000u ? -1 : static_cast<int>(status);
}

}  // namespace

process_result run_process(const std::string& program, const std::vector<std::string>& args)
{
    std::wstring command_line = command_line_for(program, args);
    const pipe_ends out = make_pipe();
    const pipe_ends err = make_pipe();
    const HANDLE input = open_null_input();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &child);
    CloseHandle(out.write);
    CloseHandle(err.write);
    CloseHandle(input);
    if (!started) {
        CloseHandle(out.read);
        CloseHandle(err.read);
        throw std::runtime_error("CreateProcessW failed for " + program);
    }
    CloseHandle(child.hThread);

    // Both pipes are drained at once, so that a full one cannot stall the child.
    process_result result;
    std::thread error_reader([&result, pipe = err.read] { result.err = read_to_end(pipe); });
    result.out = read_to_end(out.read);
    error_reader.join();
    CloseHandle(out.read);
    CloseHandle(err.read);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    result.exit_code = exit_code_of(status);
    result.out = with_lf_line_ends(std::move(result.out));
    result.err = with_lf_line_ends(std::move(result.err));
    return result;
}

}  // namespace kic::cli_test
