// The C++ header over the real library, on copies of the example device build: results and
// messages, progress, cancellation, callables that throw, and paths in each overload.
#include <korvix_images_checker.hpp>

#include "cpp_header_test.hpp"

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace kic::test {
namespace {

namespace ic = korvix::images_checker;

// Every progress report as "name percent% bytes", with the thread it came on.
struct progress_log {
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    std::function<void(const ic::progress&)> then = [](const ic::progress&) {};

    ic::options options()
    {
        ic::options callables;
        callables.on_progress = [this](const ic::progress& report) {
            events.push_back(describe(report));
            threads.push_back(std::this_thread::get_id());
            then(report);
        };
        return callables;
    }

    static std::string describe(const ic::progress& report)
    {
        return std::string(report.name) + " " + std::to_string(report.percent) + "% "
               + std::to_string(report.bytes);
    }
};

// Labelling the example build reports these, and verifying it the same.
const std::vector<std::string> EXAMPLE_EVENTS = {
    "preloader.bin 0% 0", "preloader.bin 100% 37",  "boot.img 0% 0",
    "boot.img 100% 3018", "boot-verified.img 0% 0", "boot-verified.img 100% 31",
    "system.img 0% 0",    "system.img 100% 8893",
};

std::vector<std::string> first_events(std::size_t count)
{
    return {EXAMPLE_EVENTS.begin(), EXAMPLE_EVENTS.begin() + static_cast<std::ptrdiff_t>(count)};
}

bool has_footer(const fs::path& scatter)
{
    const std::string manifest = read_file(scatter.parent_path() / "scatter_checksum.xml");
    return manifest.find("</scatter>") != std::string::npos;
}

// A type of the host's own, derived from nothing, so that only a rethrow of the very
// exception can bring it out.
struct host_failure {
    int code;
};

enum class operation { label, verify };

// Far beyond any call of these tests, far below ctest's limit.
constexpr auto CALL_LIMIT = std::chrono::seconds(15);

// A call that has not returned within CALL_LIMIT (a drain waiting for ever on a pipe end left
// open) ends the program with a failure that names its test.
struct call_watchdog {
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    std::thread thread;

    call_watchdog() : thread([this, test = current_test()] { watch(test); }) {}
    ~call_watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        returned.notify_one();
        thread.join();
    }
    call_watchdog(const call_watchdog&) = delete;
    call_watchdog& operator=(const call_watchdog&) = delete;

    static std::string current_test()
    {
        const testing::TestInfo* const test = testing::UnitTest::GetInstance()->current_test_info();
        return test ? std::string(test->test_suite_name()) + "." + test->name() : "(no test)";
    }
    void watch(const std::string& test)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!returned.wait_for(lock, CALL_LIMIT, [this] { return done; })) {
            // Standard output may be the helper's pipe now: standard error.
            std::fprintf(stderr, "[  FAILED  ] %s: a call has not returned after %lld s\n",
                         test.c_str(), static_cast<long long>(CALL_LIMIT.count()));
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
};

ic::outcome call(operation which, const fs::path& scatter, const ic::options& callables = {})
{
    const call_watchdog watchdog;
    const std::string path = utf8_path(scatter);
    return which == operation::label ? ic::label(path, callables) : ic::verify(path, callables);
}

std::ostream& operator<<(std::ostream& out, operation which)
{
    return out << (which == operation::label ? "label" : "verify");
}

class CppHeaderTest : public example_build_test {};

// Results with the message of each; cancellation has its own cases below.
struct result_case {
    std::string name;
    operation which;
    std::function<void(const fs::path& dir)> prepare;
    ic::result result;
    std::function<std::string(const fs::path& dir)> message;
};

void PrintTo(const result_case& c, std::ostream* out)
{
    *out << c.name;
}

auto labelled()
{
    return [](const fs::path& dir) {
        ASSERT_EQ(call(operation::label, dir / "scatter.xml").result, ic::result::ok);
    };
}

auto changed_after_label(const std::string& image)
{
    return [image](const fs::path& dir) {
        labelled()(dir);
        write_file(dir / image, "other bytes");
    };
}

auto removed_after_label(const std::string& image)
{
    return [image](const fs::path& dir) {
        labelled()(dir);
        fs::remove(dir / image);
    };
}

auto removed(const std::string& file)
{
    return [file](const fs::path& dir) { fs::remove(dir / file); };
}

auto no_message()
{
    return [](const fs::path&) { return std::string(); };
}

auto mismatch(const std::string& image)
{
    return [image](const fs::path& dir) {
        return "Image checksum mismatch: \"" + (dir / image).string() + "\"";
    };
}

auto not_found(const std::string& image)
{
    return [image](const fs::path& dir) { return "File not found:" + (dir / image).string(); };
}

auto text(const std::string& message)
{
    return [message](const fs::path&) { return message; };
}

const std::vector<result_case> RESULT_CASES = {
    {"LabelOfTheExampleBuild", operation::label, [](const fs::path&) {}, ic::result::ok,
     no_message()},
    {"VerifyOfAnUnchangedBuild", operation::verify, labelled(), ic::result::ok, no_message()},
    {"VerifyOfAChangedImage", operation::verify, changed_after_label("boot.img"),
     ic::result::failed, mismatch("boot.img")},
    {"VerifyOfAMissingImage", operation::verify, removed_after_label("system.img"),
     ic::result::failed, not_found("system.img")},
    {"LabelOfAMissingImage", operation::label, removed("preloader.bin"), ic::result::failed,
     not_found("preloader.bin")},
    {"LabelOfAScatterDescriptionThatIsNotXml", operation::label,
     [](const fs::path& dir) { write_file(dir / "scatter.xml", "not xml"); }, ic::result::failed,
     text("<unspecified file>(1): expected <")},
    {"LabelOfAMissingScatterDescription", operation::label, removed("scatter.xml"),
     ic::result::not_found, no_message()},
    {"VerifyOfAMissingScatterDescription", operation::verify, removed("scatter.xml"),
     ic::result::not_found, no_message()},
    {"VerifyWithoutAManifest", operation::verify, [](const fs::path&) {}, ic::result::not_found,
     text("File not found: scatter_checksum.xm")},
};

class CppHeaderResultTest : public example_build_test,
                            public testing::WithParamInterface<result_case> {};

TEST_P(CppHeaderResultTest, GivesTheResultAndTheExactMessage)
{
    const fs::path build = copy_example("build");
    GetParam().prepare(build);
    const ic::outcome outcome = call(GetParam().which, build / "scatter.xml");
    EXPECT_EQ(outcome.result, GetParam().result);
    EXPECT_EQ(outcome.message, GetParam().message(build));
}

INSTANTIATE_TEST_SUITE_P(Results, CppHeaderResultTest, testing::ValuesIn(RESULT_CASES),
                         [](const auto& info) { return info.param.name; });

// The library's own text for a folder in place of the scatter description; its middle is
// the system's error message.
TEST_F(CppHeaderTest, LabelOfAFolderGivesTheFileSystemLibrarysText)
{
    const fs::path build = copy_example("build");
    const ic::outcome outcome = call(operation::label, build);
    EXPECT_EQ(outcome.result, ic::result::failed);
    EXPECT_EQ(outcome.message.rfind("boost::filesystem::file_size: ", 0), 0u) << outcome.message;
    const std::string quoted = "\"" + build.string() + "\"";
    ASSERT_GE(outcome.message.size(), quoted.size());
    EXPECT_EQ(outcome.message.substr(outcome.message.size() - quoted.size()), quoted);
}

// The std::string, std::filesystem::path and const char* overloads reach the same library
// call.
TEST_F(CppHeaderTest, EveryOverloadGivesTheSameOutcome)
{
    const fs::path build = copy_example("build");
    const std::string scatter = utf8_path(build / "scatter.xml");
    const std::filesystem::path as_path = std::filesystem::u8path(scatter);
    EXPECT_EQ(ic::label(as_path).result, ic::result::ok);
    EXPECT_EQ(ic::verify(scatter.c_str()).result, ic::result::ok);
    write_file(build / "boot.img", "other bytes");
    const std::string expected = mismatch("boot.img")(build);
    EXPECT_EQ(ic::verify(scatter).message, expected);
    EXPECT_EQ(ic::verify(as_path).message, expected);
    EXPECT_EQ(ic::verify(scatter.c_str()).message, expected);
    EXPECT_EQ(ic::label(static_cast<const char*>(nullptr)).result, ic::result::not_found);
}

// The C call would stop reading at the NUL and label the scatter description before it;
// as a std::string and as a std::filesystem::path.
TEST_F(CppHeaderTest, PathWithANulByteNamesNothing)
{
    const fs::path build = copy_example("build");
    const std::string with_nul =
        utf8_path(build / "scatter.xml") + std::string(1, '\0') + "/elsewhere.xml";
    for (const ic::outcome& outcome :
         {ic::label(with_nul), ic::label(std::filesystem::u8path(with_nul))}) {
        EXPECT_EQ(outcome.result, ic::result::not_found);
        EXPECT_EQ(outcome.message, "");
        EXPECT_FALSE(fs::exists(build / "scatter_checksum.xml"));
    }
}

class CppHeaderOperationTest : public example_build_test,
                               public testing::WithParamInterface<operation> {
protected:
    // A copy of the example build, labelled when the operation is verify.
    fs::path prepared_scatter()
    {
        const fs::path build = copy_example("build");
        if (GetParam() == operation::verify) {
            labelled()(build);
        }
        return build / "scatter.xml";
    }
};

TEST_P(CppHeaderOperationTest, ReportsProgressInOrderOnTheCallingThread)
{
    const fs::path scatter = prepared_scatter();
    progress_log log;
    EXPECT_EQ(call(GetParam(), scatter, log.options()).result, ic::result::ok);
    EXPECT_EQ(log.events, EXAMPLE_EVENTS);
    EXPECT_EQ(log.threads,
              std::vector<std::thread::id>(log.events.size(), std::this_thread::get_id()));
}

TEST_P(CppHeaderOperationTest, CancelledBeforeTheCallReportsOnlyTheFirstZeroPercent)
{
    const fs::path scatter = prepared_scatter();
    progress_log log;
    ic::options callables = log.options();
    callables.is_cancelled = [] { return true; };
    const ic::outcome outcome = call(GetParam(), scatter, callables);
    EXPECT_EQ(outcome.result, ic::result::cancelled);
    EXPECT_EQ(outcome.message, "");
    EXPECT_EQ(log.events, first_events(1));
    EXPECT_EQ(has_footer(scatter), GetParam() == operation::verify);
}

TEST_P(CppHeaderOperationTest, CancelledFromAProgressCallableStopsBeforeTheNextChunk)
{
    const fs::path scatter = prepared_scatter();
    progress_log log;
    bool stop = false;
    log.then = [&stop](const ic::progress& report) { stop = stop || report.name == "boot.img"; };
    ic::options callables = log.options();
    callables.is_cancelled = [&stop] { return stop; };
    const ic::outcome outcome = call(GetParam(), scatter, callables);
    EXPECT_EQ(outcome.result, ic::result::cancelled);
    EXPECT_EQ(outcome.message, "");
    EXPECT_EQ(log.events, first_events(3));
    EXPECT_EQ(has_footer(scatter), GetParam() == operation::verify);
}

// Nothing but the cancellation query: it is asked once before every chunk.
TEST_P(CppHeaderOperationTest, AsksForCancellationBeforeEveryChunk)
{
    const fs::path scatter = prepared_scatter();
    int queries = 0;
    ic::options callables;
    callables.is_cancelled = [&queries] {
        ++queries;
        return false;
    };
    EXPECT_EQ(call(GetParam(), scatter, callables).result, ic::result::ok);
    EXPECT_EQ(queries, 4);
}

INSTANTIATE_TEST_SUITE_P(Operations, CppHeaderOperationTest,
                         testing::Values(operation::label, operation::verify),
                         [](const auto& info) {
                             return info.param == operation::label ? "Label" : "Verify";
                         });

// A callable that throws: its exception, of its own type, comes out of label or verify once
// the library has returned, and no callable is called after it.
enum class thrower { progress, cancel_query };

struct throw_case {
    std::string name;
    operation which;
    thrower who;
    // The progress event (index into EXAMPLE_EVENTS) or the cancellation query (0 to 3, one
    // before each image's chunk, after its 0 % event) that throws.
    std::size_t throw_at;
    bool with_cancel_query;  // is_cancelled is set at all (a progress thrower alone has none)
    bool footer;             // whether label still writes the manifest's footer
};

void PrintTo(const throw_case& c, std::ostream* out)
{
    *out << c.name;
}

// The progress events reported before the throw and including it.
std::size_t events_until_throw(const throw_case& c)
{
    return c.who == thrower::progress ? c.throw_at + 1 : 2 * c.throw_at + 1;
}

const std::vector<throw_case> THROW_CASES = {
    {"LabelProgressAtTheFirstEvent", operation::label, thrower::progress, 0, true, false},
    {"VerifyProgressAtTheFirstEvent", operation::verify, thrower::progress, 0, true, false},
    // The next image's first report comes before the next cancellation query.
    {"LabelProgressAtTheEndOfAnImage", operation::label, thrower::progress, 3, true, false},
    {"VerifyProgressAtTheEndOfAnImage", operation::verify, thrower::progress, 3, true, false},
    {"LabelProgressAtTheLastEvent", operation::label, thrower::progress, 7, true, true},
    {"VerifyProgressAtTheLastEvent", operation::verify, thrower::progress, 7, true, true},
    // Without a cancellation query of the host's the operation stops all the same.
    {"LabelProgressAloneAtTheFirstEvent", operation::label, thrower::progress, 0, false, false},
    {"VerifyProgressAloneAtTheFirstEvent", operation::verify, thrower::progress, 0, false, false},
    {"LabelProgressAloneAtTheEndOfAnImage", operation::label, thrower::progress, 3, false, false},
    {"LabelCancelQueryAtTheFirstChunk", operation::label, thrower::cancel_query, 0, true, false},
    {"VerifyCancelQueryAtTheFirstChunk", operation::verify, thrower::cancel_query, 0, true, false},
    // The last query: that chunk is not read, and the manifest stays without its footer.
    {"LabelCancelQueryAtTheLastChunk", operation::label, thrower::cancel_query, 3, true, false},
    {"VerifyCancelQueryAtTheLastChunk", operation::verify, thrower::cancel_query, 3, true, false},
};

class CppHeaderThrowTest : public example_build_test,
                           public testing::WithParamInterface<throw_case> {};

TEST_P(CppHeaderThrowTest, RethrowsTheCallablesExceptionAfterTheCall)
{
    const throw_case& c = GetParam();
    const fs::path build = copy_example("build");
    labelled()(build);
    const fs::path scatter = build / "scatter.xml";
    progress_log log;
    std::size_t queries = 0;
    int queries_after_throw = 0;
    bool thrown = false;
    log.then = [&](const ic::progress&) {
        if (c.who == thrower::progress && log.events.size() == c.throw_at + 1) {
            thrown = true;
            throw host_failure{42};
        }
    };
    ic::options callables = log.options();
    if (c.with_cancel_query) {
        callables.is_cancelled = [&] {
            if (thrown) {
                ++queries_after_throw;
            }
            if (c.who == thrower::cancel_query && queries++ == c.throw_at) {
                thrown = true;
                throw host_failure{43};
            }
            return false;
        };
    }
    try {
        call(c.which, scatter, callables);
        ADD_FAILURE() << "no exception came out";
    } catch (const host_failure& failure) {
        EXPECT_EQ(failure.code, c.who == thrower::cancel_query ? 43 : 42);
    }
    EXPECT_EQ(log.events, first_events(events_until_throw(c)));
    EXPECT_EQ(queries_after_throw, 0);
    EXPECT_EQ(has_footer(scatter), c.which == operation::verify || c.footer);

    // Standard output is back, and the next calls get their own messages.
    const ic::outcome relabelled = ic::label(utf8_path(scatter));
    EXPECT_EQ(relabelled.result, ic::result::ok);
    EXPECT_EQ(relabelled.message, "");
    write_file(build / "system.img", "other bytes");
    EXPECT_EQ(ic::verify(utf8_path(scatter)).message, mismatch("system.img")(build));
}

INSTANTIATE_TEST_SUITE_P(Callables, CppHeaderThrowTest, testing::ValuesIn(THROW_CASES),
                         [](const auto& info) { return info.param.name; });

// A standard exception keeps its dynamic type and text too.
TEST_F(CppHeaderTest, RethrowsAStandardExceptionWithItsType)
{
    const fs::path build = copy_example("build");
    ic::options callables;
    callables.on_progress = [](const ic::progress&) { throw std::out_of_range("host's range"); };
    try {
        ic::label(utf8_path(build / "scatter.xml"), callables);
        ADD_FAILURE() << "no exception came out";
    } catch (const std::logic_error& failure) {
        EXPECT_NE(dynamic_cast<const std::out_of_range*>(&failure), nullptr);
        EXPECT_STREQ(failure.what(), "host's range");
    }
}

// A stream buffer of the host's in std::cout whose sync throws once the call has run: the
// helper's flush after the call fails, and descriptor 1 is put back all the same.
TEST_F(CppHeaderTest, StreamBufferThatThrowsOnSyncLeavesStandardOutputAsItWas)
{
    struct throwing_sync_buffer : std::streambuf {
        int syncs = 0;
        int sync() override
        {
            if (++syncs == 2) {
                throw std::runtime_error("the host's sync");
            }
            return 0;
        }
    };
    const fs::path build = copy_example("build");
    fs::remove(build / "system.img");
    const std::string before = stdout_identity();
    throwing_sync_buffer buffer;
    std::streambuf* const host_buffer = std::cout.rdbuf(&buffer);
    try {
        EXPECT_EQ(call(operation::label, build / "scatter.xml").result, ic::result::failed);
    } catch (const std::exception& failure) {
        ADD_FAILURE() << "came out: " << failure.what();
    }
    std::cout.rdbuf(host_buffer);
    std::cout.clear();
    EXPECT_EQ(buffer.syncs, 2);
    EXPECT_EQ(stdout_identity(), before);
    EXPECT_EQ(call(operation::label, build / "scatter.xml").message,
              not_found("system.img")(build));
}

// The library writes no line end: each call must still get its own
// message, twice over.
TEST_F(CppHeaderTest, FailingCallsInARowEachGetTheirOwnMessage)
{
    const fs::path changed = copy_example("changed");
    changed_after_label("boot.img")(changed);
    const fs::path missing = copy_example("missing");
    removed_after_label("system.img")(missing);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(call(operation::verify, changed / "scatter.xml").message,
                  mismatch("boot.img")(changed));
        EXPECT_EQ(call(operation::verify, missing / "scatter.xml").message,
                  not_found("system.img")(missing));
        EXPECT_EQ(call(operation::verify, dir / "nothing.xml").message, "");
    }
}

// An image name of 128 KiB: twice what a pipe holds, so only a drain during the call takes
// its message whole.
TEST_F(CppHeaderTest, MessageLongerThanAPipeComesOutWhole)
{
    const std::string name = std::string(128 * 1024, 'a') + ".img";
    write_file(dir / "scatter.xml", scatter_xml({name}));
    const ic::outcome outcome = call(operation::label, dir / "scatter.xml");
    EXPECT_EQ(outcome.result, ic::result::failed);
    EXPECT_EQ(outcome.message, missing_long_image_message(dir / name));
}

// Beyond the reserve of 1 MiB plus twice the path, a message is cut, never overrun.
TEST_F(CppHeaderTest, MessageBeyondTheReserveIsCutToItsStart)
{
    const std::string name = std::string(ic::detail::MESSAGE_RESERVE_BYTES + 4096, 'b') + ".img";
    write_file(dir / "scatter.xml", scatter_xml({name}));
    const std::string scatter = utf8_path(dir / "scatter.xml");
    const ic::outcome outcome = ic::label(scatter);
    EXPECT_EQ(outcome.result, ic::result::failed);
    const std::string whole = missing_long_image_message(dir / name);
    ASSERT_EQ(outcome.message.size(), ic::detail::MESSAGE_RESERVE_BYTES + 2 * scatter.size());
    EXPECT_TRUE(whole.compare(0, outcome.message.size(), outcome.message) == 0);
}

// A folder name beyond ASCII, through the UTF-8 string and through the path. (On Windows it
// must be in the ANSI code page, which the test runs under: 1252.)
TEST_F(CppHeaderTest, FolderBeyondAscii)
{
    const fs::path build = copy_example(std::filesystem::u8path("Gr\xC3\xB6\xC3\x9F"
                                                                "e")
                                            .native());
    const std::string scatter = utf8_path(build / "scatter.xml");
    EXPECT_EQ(ic::label(scatter).result, ic::result::ok);
    EXPECT_EQ(ic::verify(std::filesystem::u8path(scatter)).result, ic::result::ok);
    fs::remove(build / "system.img");
    EXPECT_EQ(ic::verify(scatter).message, not_found("system.img")(build));
    EXPECT_EQ(ic::verify(std::filesystem::u8path(scatter)).message, not_found("system.img")(build));
}

// The header's lock keeps the redirects of calls on several threads apart.
TEST_F(CppHeaderTest, CallsOnSeveralThreadsEachGetTheirOwnMessage)
{
    const fs::path changed = copy_example("changed");
    changed_after_label("boot.img")(changed);
    const fs::path missing = copy_example("missing");
    removed_after_label("system.img")(missing);
    const std::map<std::string, std::string> expected = {
        {utf8_path(changed / "scatter.xml"), mismatch("boot.img")(changed)},
        {utf8_path(missing / "scatter.xml"), not_found("system.img")(missing)},
    };
    std::mutex wrong_lock;
    std::vector<std::string> wrong;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                auto entry = (i + t) % 2 == 0 ? expected.begin() : std::next(expected.begin());
                const std::string message = ic::verify(entry->first).message;
                if (message != entry->second) {
                    std::lock_guard<std::mutex> guard(wrong_lock);
                    wrong.push_back(message);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<std::string>());
}

// A callable may run a call of its own: its redirect nests inside the outer one, and each
// call gets its own message.
TEST_F(CppHeaderTest, CallFromInsideACallableGetsItsOwnMessage)
{
    const fs::path outer = copy_example("outer");
    const fs::path inner = copy_example("inner");
    changed_after_label("boot.img")(inner);
    std::vector<std::string> inner_messages;
    ic::options callables;
    callables.on_progress = [&](const ic::progress& report) {
        if (report.percent == 100 && report.name == "boot.img") {
            inner_messages.push_back(call(operation::verify, inner / "scatter.xml").message);
        }
    };
    fs::remove(outer / "system.img");
    const ic::outcome outcome = call(operation::label, outer / "scatter.xml", callables);
    EXPECT_EQ(outcome.result, ic::result::failed);
    EXPECT_EQ(outcome.message, not_found("system.img")(outer));
    EXPECT_EQ(inner_messages, std::vector<std::string>{mismatch("boot.img")(inner)});
}

}  // namespace
}  // namespace kic::test
