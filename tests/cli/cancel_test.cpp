// A real SIGINT or SIGTERM sent while the tool reads a large sparse image cancels it.
#include "terminal_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <signal.h>
#include <unistd.h>

namespace kic::cli_test {

namespace {

namespace fs = std::filesystem;

const std::string TOOL = KIC_CLI_TOOL;

// Large enough that reading it takes many seconds, and a hole, so it costs no disk.
constexpr std::uintmax_t SPARSE_IMAGE_BYTES = std::uintmax_t{64} << 30;
constexpr auto START_LIMIT = std::chrono::seconds(30);
constexpr auto STOP_LIMIT = std::chrono::seconds(30);

struct cancel_case {
    const char* name;
    int signal_number;
    int exit_code;
    const char* message;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const cancel_case& c, std::ostream* out)
{
    *out << c.name;
}

class CancelTest : public testing::TestWithParam<cancel_case> {
protected:
    void SetUp() override
    {
        work_ = fs::path(testing::TempDir())
                / ("kic_cancel_" + std::string(GetParam().name) + "_" + std::to_string(getpid()));
        fs::remove_all(work_);
        fs::create_directories(work_);
        std::ofstream(work_ / "scatter.xml")
            << "<root><storage_type name=\"UFS\"><partition_index>"
               "<file_name>huge.img</file_name></partition_index></storage_type></root>";
        std::ofstream(work_ / "huge.img").close();
        fs::resize_file(work_ / "huge.img", SPARSE_IMAGE_BYTES);
    }
    void TearDown() override
    {
        if (!std::getenv("KIC_KEEP_TEST_DIRS"))
            fs::remove_all(work_);
    }

    fs::path work_;
};

// The bar of huge.img with some bytes done: the tool is in the middle of the image.
bool reading_has_begun(const std::string& terminal)
{
    static const std::regex BAR_WITH_BYTES(R"(huge\.img \[[#-]+\] +[0-9]+% +[1-9])");
    return std::regex_search(terminal, BAR_WITH_BYTES);
}

TEST_P(CancelTest, SignalDuringReadCancelsTheOperation)
{
    const cancel_case& c = GetParam();
    terminal_process child = start_on_terminal(TOOL, {"label", (work_ / "scatter.xml").string()});
    std::string terminal;
    const bool started = read_terminal_until(child, terminal, reading_has_begun, START_LIMIT);
    if (started)
        kill(child.pid, c.signal_number);

    const process_result result = finish(child, terminal, STOP_LIMIT);

    ASSERT_TRUE(started) << "no progress seen:\n" << result.err;
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("label cancelled: 0 images"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

const cancel_case CASES[] = {
    {"CtrlC", SIGINT, 130, "images-checker: label cancelled by Ctrl-C (SIGINT)"},
    {"Sigterm", SIGTERM, 143, "images-checker: label cancelled by SIGTERM"},
};

INSTANTIATE_TEST_SUITE_P(Signals, CancelTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<cancel_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

}  // namespace kic::cli_test
