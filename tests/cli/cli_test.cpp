// The tool run as a process on a copy of a small device build: exit codes and output.
#include "tool_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace kic::cli_test {

namespace {

namespace fs = std::filesystem;

const std::string TOOL = KIC_CLI_TOOL;
const fs::path DEVICE_BUILD = KIC_CLI_DEVICE_BUILD;
const fs::path EXPECTED_DIR = KIC_CLI_EXPECTED_DIR;
// Expected files of this platform's own, where its output differs; the rest are shared.
const fs::path PLATFORM_EXPECTED_DIR = KIC_CLI_PLATFORM_EXPECTED_DIR;
constexpr const char* WORK_MARK = "@WORK@";
// In expected output, the copy of the device build joined with a name by the library,
// which puts the platform's separator between them.
constexpr const char* JOINED_WORK_MARK = "@WORK@/";

// What is done to the device build before the checked run.
enum class step { label, change_boot_image, remove_boot_image, remove_description };

struct cli_case {
    const char* name;  // also names the expected output files <name>.stdout, <name>.stderr
    std::vector<step> setup;
    std::vector<std::string> args;  // @WORK@ stands for the copy of the device build
    int exit_code;
    // Ends the name of the copy's folder; UTF-8, which the tool must pass on unchanged.
    const char* folder_suffix = "";
};

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every line of the expected file is a regular expression for the whole line at the same
// place; timings and rates vary from run to run, the rest does not.
void expect_lines_match(const std::string& actual, const std::string& expected_patterns)
{
    const std::vector<std::string> lines = split_lines(actual);
    const std::vector<std::string> patterns = split_lines(expected_patterns);
    ASSERT_EQ(lines.size(), patterns.size()) << "standard error was:\n" << actual;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i])))
            << "line " << i + 1 << ": " << lines[i] << "\ndoes not match: " << patterns[i];
    }
}

fs::path expected_file(const std::string& name)
{
    const fs::path own = PLATFORM_EXPECTED_DIR / name;
    return fs::exists(own) ? own : EXPECTED_DIR / name;
}

// Names the case in test output instead of dumping its bytes.
void PrintTo(const cli_case& c, std::ostream* out)
{
    *out << c.name;
}

class CliTest : public testing::TestWithParam<cli_case> {
protected:
    void SetUp() override
    {
        work_ = fs::path(testing::TempDir())
                / fs::u8path("kic_cli_" + std::string(GetParam().name) + "_"
                             + std::to_string(getpid()) + GetParam().folder_suffix);
        fs::remove_all(work_);
        fs::copy(DEVICE_BUILD, work_, fs::copy_options::recursive);
    }
    void TearDown() override
    {
        if (!std::getenv("KIC_KEEP_TEST_DIRS"))
            fs::remove_all(work_);
    }

    std::string scatter() const
    {
        return (work_ / "scatter.xml").u8string();
    }

    void apply(step s)
    {
        switch (s) {
        case step::label:
            ASSERT_EQ(run_process(TOOL, {"--quiet", "label", scatter()}).exit_code, 0);
            break;
        case step::change_boot_image: {
            std::fstream image(work_ / "boot.img", std::ios::in | std::ios::out | std::ios::binary);
            image.seekp(100);
            image.put('\x5a');
            break;
        }
        case step::remove_boot_image: fs::remove(work_ / "boot.img"); break;
        case step::remove_description: fs::remove(work_ / "scatter.xml"); break;
        }
    }

    fs::path work_;
};

TEST_P(CliTest, ExitCodeAndOutput)
{
    const cli_case& c = GetParam();
    for (step s : c.setup)
        apply(s);
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(replace_all(arg, WORK_MARK, work_.u8string()));

    const process_result result = run_process(TOOL, args);

    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    const std::string expected_out = read_text(expected_file(std::string(c.name) + ".stdout"));
    EXPECT_EQ(result.out, replace_all(expected_out, JOINED_WORK_MARK, (work_ / "").u8string()));
    expect_lines_match(result.err, read_text(expected_file(std::string(c.name) + ".stderr")));
}

const std::string SCATTER = std::string(WORK_MARK) + "/scatter.xml";

const cli_case CASES[] = {
    {"LabelListsEveryImage", {}, {"label", SCATTER}, 0},
    {"VerifyAfterLabel", {step::label}, {"verify", SCATTER}, 0},
    {"VerifyChangedImage", {step::label, step::change_boot_image}, {"verify", SCATTER}, 1},
    {"VerifyMissingImage", {step::label, step::remove_boot_image}, {"verify", SCATTER}, 1},
    {"LabelMissingImage", {step::remove_boot_image}, {"label", SCATTER}, 1},
    {"LabelMissingDescription", {step::remove_description}, {"label", SCATTER}, 2},
    {"VerifyMissingDescription", {step::label, step::remove_description}, {"verify", SCATTER}, 2},
    {"VerifyWithoutManifest", {}, {"verify", SCATTER}, 2},
    {"QuietLabel", {}, {"--quiet", "label", SCATTER}, 0},
    // On Windows the path reaches the library in UTF-8 only if the tool reads the UTF-16
    // command line; "ü" is in the ANSI code page the tests run under (1252).
    {"VerifyInFolderWithNonAsciiName", {step::label}, {"verify", SCATTER}, 0, "_\u00fcber"},
    {"QuietVerifyStillReportsChange",
     {step::label, step::change_boot_image},
     {"-q", "verify", SCATTER},
     1},
    {"NoArguments", {}, {}, 64},
    {"UnknownCommand", {}, {"check", SCATTER}, 64},
    {"MissingPath", {}, {"verify"}, 64},
    {"ExtraArgument", {}, {"verify", SCATTER, SCATTER}, 64},
    {"UnknownOption", {}, {"--fast", "verify", SCATTER}, 64},
    {"Help", {}, {"--help"}, 0},
    {"Version", {}, {"--version"}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<cli_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

}  // namespace kic::cli_test
