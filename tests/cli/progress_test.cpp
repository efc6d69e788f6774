// The tool's progress display fed with call sequences as the library makes them.
#include "progress.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace kic::cli {

namespace {

namespace fs = std::filesystem;

// Fixture that gives each test a folder with three images of known size and a string stream in
// place of the terminal. A test makes one state, feeds it calls in the order the library would,
// then checks the state's counters and the text collected in out_.
class ProgressTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The test name and process id keep tests that run at the same time out of each other's
        // folder.
        dir_ = fs::path(testing::TempDir())
               / ("kic_progress_"
                  + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_"
                  + std::to_string(getpid()));
        fs::create_directories(dir_);
        write_image("empty.img", 0);
        write_image("ten.img", 10);
        write_image("big.img", 1000);
    }
    void TearDown() override
    {
        fs::remove_all(dir_);
    }

    void write_image(const std::string& name, std::size_t bytes)
    {
        // The temporary stream is closed at the end of this statement, so the file has its full
        // size before a test starts.
        std::ofstream(dir_ / name, std::ios::binary) << std::string(bytes, 'x');
    }
    progress_state make(progress_style style)
    {
        return make_progress_state(style, out_, (dir_ / "scatter.xml").string());
    }
    // `bytes` is the running total for the named image, not the amount since the last call.
    void call(progress_state& state, int percent, std::uint64_t bytes, const char* name)
    {
        on_progress(&state, percent, bytes, name);
    }

    fs::path dir_;
    std::ostringstream out_;
};

TEST_F(ProgressTest, EmptyImageIsFinishedByItsOnlyCall)
{
    progress_state state = make(progress_style::lines);
    // An empty image gets one call, at 0 percent, and no call at 100 percent follows. That call
    // must finish it, while the same values for ten.img only start that image.
    call(state, 0, 0, "empty.img");
    call(state, 0, 0, "ten.img");
    call(state, 100, 10, "ten.img");
    end_progress(state);

    EXPECT_EQ(state.images_done, 2u);
    EXPECT_EQ(state.bytes_done, 10u);
    const std::string text = out_.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    // Searching backwards from position 0 can match only at the very start, so this checks a
    // prefix.
    EXPECT_EQ(text.rfind("empty.img  0 B  ", 0), 0u) << text;
    EXPECT_NE(text.find("\nten.img  10 B  "), std::string::npos) << text;
}

TEST_F(ProgressTest, ImageWhoseSizeCannotBeReadFinishesAtHundredPercent)
{
    progress_state state = make(progress_style::lines);
    // SetUp creates no absent.img. Its 0 percent call must therefore not be mistaken for that of
    // an empty image, and only 100 percent finishes it.
    call(state, 0, 0, "absent.img");
    call(state, 50, 5, "absent.img");
    EXPECT_EQ(state.images_done, 0u);
    call(state, 100, 10, "absent.img");

    EXPECT_EQ(state.images_done, 1u);
    // The totals 5 and 10 come to 10 bytes, not 15.
    EXPECT_EQ(state.bytes_done, 10u);
}

TEST_F(ProgressTest, UnfinishedImageCountsItsBytesButNotAsAnImage)
{
    progress_state state = make(progress_style::bar);
    call(state, 0, 0, "big.img");
    call(state, 40, 400, "big.img");
    end_progress(state);

    EXPECT_EQ(state.images_done, 0u);
    EXPECT_EQ(bytes_handled(state), 400u);
    // The bar is taken off, so that a message can follow on a clean line.
    const std::string text = out_.str();
    // These four characters are a carriage return and the terminal sequence that erases to the end
    // of the line.
    EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K");
}

TEST_F(ProgressTest, BarIsDrawnAtStartAndEndButNotForEveryQuickCall)
{
    progress_state state = make(progress_style::bar);
    call(state, 0, 0, "big.img");
    for (int step = 1; step < 10; ++step)
        call(state, step * 10, step * 100, "big.img");
    call(state, 100, 1000, "big.img");

    const std::string text = out_.str();
    // One carriage return belongs to the first bar and one to the finished line, which leaves none
    // for the nine calls between them.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 2) << text;
    EXPECT_NE(text.find("big.img [------"), std::string::npos) << text;
    EXPECT_NE(text.find("0 B of 1000 B"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 1), "\n");
    EXPECT_NE(text.find("\rbig.img  1000 B  "), std::string::npos) << text;
}

TEST_F(ProgressTest, QuietWritesNothingAndStillCounts)
{
    progress_state state = make(progress_style::none);
    call(state, 0, 0, "ten.img");
    call(state, 100, 10, "ten.img");
    end_progress(state);

    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(state.images_done, 1u);
}

struct bytes_case {
    const char* name;
    std::uint64_t bytes;
    const char* text;
};

class FormatBytesTest : public testing::TestWithParam<bytes_case> {};

// A value equal to a unit already uses it: 1023 stays in bytes, 1024 becomes 1.0 KiB.
TEST_P(FormatBytesTest, PicksTheLargestUnitBelowTheValue)
{
    EXPECT_EQ(format_bytes(GetParam().bytes), GetParam().text);
}

// 0x4000000 is 67108864, or 64 times 1048576. The larger values are shifted as 64-bit numbers,
// since the shift would overflow a 32-bit int.
const bytes_case BYTES_CASES[] = {
    {"Zero", 0, "0 B"},
    {"JustBelowKibibyte", 1023, "1023 B"},
    {"Kibibyte", 1024, "1.0 KiB"},
    {"ChunkSize", 0x4000000, "64.0 MiB"},
    {"BeyondFourGib", (std::uint64_t{5} << 30) + (std::uint64_t{1} << 29), "5.5 GiB"},
    {"Tebibytes", std::uint64_t{3} << 40, "3.0 TiB"},
};

INSTANTIATE_TEST_SUITE_P(Sizes, FormatBytesTest, testing::ValuesIn(BYTES_CASES),
                         [](const testing::TestParamInfo<bytes_case>& info) {
                             return std::string(info.param.name);
                         });

// Durations with 0, a single digit, 10 and the largest value in each position: seconds,
// minutes, hours.
struct time_left_case {
    const char* name;
    double seconds;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// time_left_case.
void PrintTo(const time_left_case& time_left, std::ostream* out)
{
    *out << time_left.name;
}

class FormatTimeLeftTest : public testing::TestWithParam<time_left_case> {};

TEST_P(FormatTimeLeftTest, ShowsMinutesAndSecondsThenHours)
{
    EXPECT_EQ(format_time_left(GetParam().seconds), GetParam().text);
}

// Rounding comes before the split into units, so 59.6 carries over to 1:00. Minutes get a leading
// zero only after an hour part. 3e9 seconds are 833333 hours with 1200 seconds left, hence 20:00.
// The cap of 2500000000000000 hours is 9e18 seconds, which still fits a signed 64-bit integer, as
// 1e30 would not.
const time_left_case TIME_LEFT_CASES[] = {
    {"Zero", 0, "0:00"},
    {"NegativeIsZero", -5, "0:00"},
    {"NineSeconds", 9, "0:09"},
    {"NinePointFourRoundsDown", 9.4, "0:09"},
    {"NinePointFiveRoundsUp", 9.5, "0:10"},
    // Adding 0.5 before the cut gives 1.0 here: 0.5 - 2^-54 plus 0.5 rounds to 1.
    {"JustBelowOneHalfRoundsDown", 0.49999999999999994, "0:00"},
    {"TenSeconds", 10, "0:10"},
    {"FiftyNineSeconds", 59, "0:59"},
    {"RoundsUpToAMinute", 59.6, "1:00"},
    {"OneMinute", 60, "1:00"},
    {"OneMinuteNineSeconds", 69, "1:09"},
    {"OneMinuteTenSeconds", 70, "1:10"},
    {"NineMinutes", 540, "9:00"},
    {"TenMinutes", 600, "10:00"},
    {"TenMinutesTenSeconds", 610, "10:10"},
    {"FiftyNineMinutesFiftyNineSeconds", 3599, "59:59"},
    {"OneHour", 3600, "1:00:00"},
    {"OneHourNineSeconds", 3609, "1:00:09"},
    {"OneHourTenSeconds", 3610, "1:00:10"},
    {"OneHourOneMinuteTwoSeconds", 3662, "1:01:02"},
    {"OneHourNineMinutes", 3600 + 540, "1:09:00"},
    {"OneHourTenMinutes", 3600 + 600, "1:10:00"},
    {"OneHourTenMinutesTenSeconds", 3600 + 610, "1:10:10"},
    {"OneHourFiftyNineMinutesFiftyNineSeconds", 7199, "1:59:59"},
    {"NineHours", 9 * 3600, "9:00:00"},
    {"TenHours", 36000, "10:00:00"},
    {"TenHoursTenMinutesTenSeconds", 36610, "10:10:10"},
    {"BeyondThirtyTwoBits", 3e9, "833333:20:00"},
    {"FarBeyondAnyEstimateIsCapped", 1e30, "2500000000000000:00:00"},
};

INSTANTIATE_TEST_SUITE_P(Durations, FormatTimeLeftTest, testing::ValuesIn(TIME_LEFT_CASES),
                         [](const testing::TestParamInfo<time_left_case>& info) {
                             // The name becomes part of the test's name, so it must be unique
                             // within the table and hold only letters, digits or underscores.
                             return std::string(info.param.name);
                         });

}  // namespace

}  // namespace kic::cli
