// The console control handler of the tool on Windows: which event cancels with which exit
// code, and that a second request is left to the system's default handler.
#include "cancellation_win32.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kic::cli {

namespace {

struct event_case {
    const char* name;
    DWORD control_event;
    int exit_code;
    const char* cause;
};

void PrintTo(const event_case& c, std::ostream* out)
{
    *out << c.name;
}

class ControlEventTest : public testing::TestWithParam<event_case> {};

TEST_P(ControlEventTest, MapsToItsCancellation)
{
    const event_case& c = GetParam();
    const cancel_request* const request = cancel_request_for(c.control_event);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->exit_code, c.exit_code);
    EXPECT_STREQ(request->cause, c.cause);
}

const event_case EVENT_CASES[] = {
    {"CtrlC", CTRL_C_EVENT, 130, "Ctrl-C"},
    {"CtrlBreak", CTRL_BREAK_EVENT, 130, "Ctrl-Break"},
    {"ConsoleClosed", CTRL_CLOSE_EVENT, 143, "closing the console"},
    {"Logoff", CTRL_LOGOFF_EVENT, 143, "logoff"},
    {"Shutdown", CTRL_SHUTDOWN_EVENT, 143, "shutdown"},
};

INSTANTIATE_TEST_SUITE_P(Events, ControlEventTest, testing::ValuesIn(EVENT_CASES),
                         [](const testing::TestParamInfo<event_case>& info) {
                             return std::string(info.param.name);
                         });

TEST(ControlEvent, UnknownEventIsNoCancellation)
{
    EXPECT_EQ(cancel_request_for(3), nullptr);
    EXPECT_EQ(cancel_request_for(7), nullptr);
}

TEST(ControlEvent, DefaultIsCtrlC)
{
    EXPECT_EQ(&default_cancel_request(), cancel_request_for(CTRL_C_EVENT));
}

// One sequence, since the handler's record lasts for the process, as it does in the tool.
TEST(ConsoleControlHandler, FirstRequestCancelsAndASecondEndsTheProcess)
{
    ASSERT_FALSE(is_cancelled(nullptr));
    EXPECT_FALSE(on_console_control(7)) << "an unknown event goes to the next handler";
    EXPECT_FALSE(is_cancelled(nullptr));

    EXPECT_TRUE(on_console_control(CTRL_BREAK_EVENT));
    EXPECT_TRUE(is_cancelled(nullptr));
    ASSERT_NE(received_cancel_request(), nullptr);
    EXPECT_STREQ(received_cancel_request()->cause, "Ctrl-Break");
    EXPECT_EQ(received_cancel_request()->exit_code, 130);

    // FALSE lets the system's default handler end the process at once.
    EXPECT_FALSE(on_console_control(CTRL_C_EVENT));
    EXPECT_STREQ(received_cancel_request()->cause, "Ctrl-Break") << "the first request stays";
}

}  // namespace

}  // namespace kic::cli
