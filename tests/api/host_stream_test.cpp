// A C++ host on Linux shares the library's std::cout (one C++ runtime per process): whatever
// the host did to that stream, every message arrives and no result code changes.
#include "test_support.hpp"

#include <korvix_images_checker_message.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace kic::test {
namespace {

struct failing_call {
    const char* what;
    exported_operation operation;
    const char* scatter_file;
    int result;
};

// A missing image, a missing manifest and an exception's text: each way a message is made.
const failing_call FAILING_CALLS[] = {
    {"label of a build with a missing image", korvix_images_checker_label, "scatter.xml", -1},
    {"verify of a build without manifest", korvix_images_checker_verify, "unlabelled/scatter.xml",
     -2},
    {"label of a malformed scatter description", korvix_images_checker_label, "broken.xml", -1},
};

class HostStream : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        write_file(dir / "scatter.xml", scatter_xml({"gone.img"}));
        write_file(dir / "broken.xml", "<root><storage_type>");
        fs::create_directory(dir / "unlabelled");
        write_file(dir / "unlabelled" / "scatter.xml", scatter_xml({}));
    }
    void TearDown() override
    {
        std::cout.exceptions(std::ios::goodbit);
        std::cout.clear();
        temp_dir_test::TearDown();
    }
    std::string path_of(const failing_call& call) const
    {
        return utf8_path(dir / call.scatter_file);
    }
    std::string message_of(const failing_call& call) const
    {
        if (call.operation == korvix_images_checker_verify) {
            return "File not found: scatter_checksum.xm";
        }
        if (std::string(call.scatter_file) == "broken.xml") {
            return "<unspecified file>(1): unexpected end of data";
        }
        return "File not found:" + (dir / "gone.img").string();
    }
};

struct host_state_case {
    const char* name;
    std::ios::iostate state;
    std::ios::iostate exceptions;  // enabled after the state is set, so raising it once
};

void PrintTo(const host_state_case& c, std::ostream* out)
{
    *out << c.name;
}

class HostStreamState : public HostStream, public testing::WithParamInterface<host_state_case> {
protected:
    void set_host_state()
    {
        std::cout.exceptions(std::ios::goodbit);
        std::cout.clear(GetParam().state);
        try {
            std::cout.exceptions(GetParam().exceptions);
        } catch (const std::ios::failure&) {
        }
    }
};

TEST_P(HostStreamState, EveryMessageArrivesAndTheHostKeepsItsBits)
{
    for (const failing_call& call : FAILING_CALLS) {
        set_host_state();
        const call_outcome outcome = run_captured(call.operation, path_of(call), nullptr);
        const std::ios::iostate state_after = std::cout.rdstate();
        const std::ios::iostate exceptions_after = std::cout.exceptions();
        EXPECT_EQ(outcome.result, call.result) << call.what;
        EXPECT_EQ(outcome.output, message_of(call)) << call.what;
        EXPECT_EQ(state_after, GetParam().state) << call.what;
        EXPECT_EQ(exceptions_after, GetParam().exceptions) << call.what;
    }
}

const host_state_case host_state_cases[] = {
    {"FailBit", std::ios::failbit, std::ios::goodbit},
    {"FailAndEofBits", std::ios::failbit | std::ios::eofbit, std::ios::goodbit},
    {"BadBitWithExceptionsOnIt", std::ios::badbit, std::ios::badbit | std::ios::failbit},
};

INSTANTIATE_TEST_SUITE_P(States, HostStreamState, testing::ValuesIn(host_state_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// In a child process of its own, as the host changes the process's standard output for
// good. Exits with the number of failed checks, each reported on standard error.
template <typename Host>
void run_as_host(Host&& host)
{
    EXPECT_EXIT(std::_Exit(host()), testing::ExitedWithCode(0), "");
}

int check(bool passed, const std::string& what)
{
    if (!passed) {
        std::fprintf(stderr, "failed: %s\n", what.c_str());
    }
    return passed ? 0 : 1;
}

// Every write then reaches the closed descriptor at once and fails, and the failure of a
// stream with exceptions enabled throws.
TEST_F(HostStream, ThrowingStreamOnAClosedDescriptorChangesNoResult)
{
    run_as_host([&] {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        close(1);
        const std::ios::iostate enabled = std::ios::badbit | std::ios::failbit;
        std::cout.exceptions(enabled);
        int failures = 0;
        for (const failing_call& call : FAILING_CALLS) {
            const int result = call.operation(path_of(call).c_str(), nullptr);
            failures += check(result == call.result,
                              std::string(call.what) + ": " + std::to_string(result));
            failures +=
                check(std::cout.rdstate() == std::ios::goodbit && std::cout.exceptions() == enabled,
                      std::string(call.what) + ": the host's stream state");
        }
        return failures;
    });
}

// A message is written without a flush: with C stdout fully buffered, each stays in its
// buffer after the call, and the host's own flush writes them all, on one line.
TEST_F(HostStream, MessagesStayInAFullyBufferedStdoutUntilTheHostFlushes)
{
    const fs::path host_output = dir / "host_output.txt";
    run_as_host([&] {
        const int file = open(host_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 1);
        close(file);
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
        int failures = 0;
        std::string expected;
        for (const failing_call& call : FAILING_CALLS) {
            const int result = call.operation(path_of(call).c_str(), nullptr);
            expected += message_of(call);
            const std::string written = read_file(host_output);
            failures += check(result == call.result && written.empty(),
                              std::string(call.what) + ": " + std::to_string(result)
                                  + ", written before the host's flush \"" + written + "\"");
        }
        std::fflush(stdout);
        const std::string written = read_file(host_output);
        failures += check(written == expected, "after the host's flush \"" + written + "\"");
        return failures;
    });
}

// Without the sync with C's stdio, std::cout keeps the library's message in a buffer of its
// own, which the helper's C++ form flushes into the pipe; the host's own pending text goes
// where it was going.
TEST_F(HostStream, MessageHelperTakesTheMessageWithoutStdioSync)
{
    const fs::path host_output = dir / "host_output.txt";
    run_as_host([&] {
        const int file = open(host_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 1);
        close(file);
        std::ios::sync_with_stdio(false);
        std::cout << "host before|";
        int failures = 0;
        char message[4096];
        for (const failing_call& call : FAILING_CALLS) {
            const int result = korvix_images_checker_call_with_message(
                call.operation, path_of(call).c_str(), nullptr, message, sizeof message);
            failures += check(
                result == call.result && message == message_of(call),
                std::string(call.what) + ": " + std::to_string(result) + " \"" + message + "\"");
        }
        std::cout << "host after" << std::flush;
        const std::string written = read_file(host_output);
        failures += check(written == "host before|host after", "host output \"" + written + "\"");
        return failures;
    });
}

// A buffer of the host's own in std::cout (a log window, a test fixture), with and without
// the sync with C's stdio: the helper's C++ form takes every message, the host's buffer
// receives nothing of the calls, and it is std::cout's again after each.
TEST_F(HostStream, MessageHelperTakesTheMessagePastAHostsOwnBuffer)
{
    for (const bool synchronised : {true, false}) {
        run_as_host([&] {
            if (!synchronised) {
                std::ios::sync_with_stdio(false);
            }
            std::stringbuf host_buffer;
            std::streambuf* const previous = std::cout.rdbuf(&host_buffer);
            std::cout << "host before|";
            int failures = 0;
            char message[4096];
            for (const failing_call& call : FAILING_CALLS) {
                const int result = korvix_images_checker_call_with_message(
                    call.operation, path_of(call).c_str(), nullptr, message, sizeof message);
                failures += check(result == call.result && message == message_of(call),
                                  std::string(call.what) + ": " + std::to_string(result) + " \""
                                      + message + "\"");
                failures += check(std::cout.rdbuf() == &host_buffer,
                                  std::string(call.what) + ": std::cout's buffer afterwards");
            }
            std::cout << "host after";
            const std::string received = host_buffer.str();
            std::cout.rdbuf(previous);
            failures += check(received == "host before|host after",
                              "the host's buffer received \"" + received + "\"");
            return failures;
        });
    }
}

}  // namespace
}  // namespace kic::test
