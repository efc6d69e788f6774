// The library's outside: exported symbols, the C header, bad arguments, small stacks, threads.
#include "test_support.hpp"

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <thread>

// Calls the exported operations as an outside host would and compares result codes, captured
// standard output and the manifests left on disk. Tests that need files write a description and
// its images into the fixture's directory, and each label call comes before the verify call that
// reads its manifest. Harsh conditions, such as a small stack, spent address space or a second
// thread, are set up just around the call, so that the expectations run under normal ones. The two
// functions declared here are defined in C and need C linkage to be found.
extern "C" int c_host_label_and_verify(const char* scatter_path, int* progress_calls);
extern "C" int c_host_record_layout_ok(void);

namespace kic::test {
namespace {

class Boundary : public temp_dir_test {};

// Collects the first field of each line that nm prints, which is the symbol name in the posix
// format. A pipe that fails to open or a command that prints nothing gives an empty set, so the
// comparison in the test fails instead of passing unnoticed.
std::set<std::string> exported_symbols(const std::string& library)
{
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only --format=posix '" + library + "'";
    // The deleter is pclose, not fclose, because the stream comes from popen. unique_ptr does not
    // call it on a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 4096> line{};
    while (pipe && std::fgets(line.data(), line.size(), pipe.get()) != nullptr) {
        std::string text(line.data());
        names.insert(text.substr(0, text.find(' ')));
    }
    return names;
}

TEST(Exports, AreExactlyTheTwoOperations)
{
#if defined(_WIN32)
    GTEST_SKIP() << "nm -D reads ELF dynamic symbols; the DLL's export table is checked by the "
                    "dll_exports test";
#endif
    // Comparing whole sets catches an extra exported symbol as well as a lacking one.
    EXPECT_EQ(
        exported_symbols(KIC_LIBRARY_FILE),
        (std::set<std::string>{"korvix_images_checker_label", "korvix_images_checker_verify"}));
}

TEST_F(Boundary, HostWrittenInCLabelsAndVerifies)
{
    write_file(dir / "a.img", "abc");
    write_file(dir / "scatter.xml", scatter_xml({"a.img"}));
    int progress_calls = 0;
    EXPECT_EQ(c_host_label_and_verify(utf8_path(dir / "scatter.xml").c_str(), &progress_calls), 0);
    // The total for labelling and verifying together: both calls get the same callbacks record and
    // so the same counter.
    EXPECT_EQ(progress_calls, 4);
    EXPECT_TRUE(c_host_record_layout_ok());
}

TEST(BadPathArgument, NullAndEmptyAreNotFoundWithoutOutput)
{
    for (const exported_operation operation :
         {korvix_images_checker_label, korvix_images_checker_verify}) {
        // Capturing starts anew for each operation, so output from one cannot be taken for the
        // other's.
        testing::internal::CaptureStdout();
        EXPECT_EQ(operation(nullptr, nullptr), -2);
        EXPECT_EQ(operation("", nullptr), -2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

// The smallest stack a host's worker thread is expected to give the library. Sanitizer
// builds put every frame in a much larger red-zoned one, so they get more.
#if defined(KIC_TEST_UNDER_ASAN)
constexpr std::size_t SMALL_STACK_BYTES = 1024 * 1024;
#else
// At the limit of 256 levels this leaves the recursive reader less than 1 KiB of stack per level.
constexpr std::size_t SMALL_STACK_BYTES = 256 * 1024;
#endif

// Builds a description exactly `levels` elements deep, for `levels` of 2 or more. For 256, the
// loops add 254 nested elements to the two outer ones. It holds no partitions, so labelling it has
// no image to process.
std::string nested_scatter(std::size_t levels)
{
    // root and storage_type are two levels; the rest nest inside the section.
    std::string xml = "<root><storage_type name=\"EMMC\">";
    for (std::size_t i = 2; i < levels; ++i) {
        xml += "<x>";
    }
    for (std::size_t i = 2; i < levels; ++i) {
        xml += "</x>";
    }
    return xml + "</storage_type></root>";
}

// The cases stand on both sides of the limit: 256 levels are read, 257 are refused. The case of
// 100000 shows that the refusal comes before any recursion, which would overrun this stack.
TEST_F(Boundary, DeepNestingIsRefusedWithoutCrashingASmallStack)
{
    const fs::path scatter = dir / "scatter.xml";
    const std::string refused = "XML nesting deeper than 256 levels: \"" + scatter.string() + "\"";
    struct nesting_case {
        std::size_t levels;
        int result;
        std::string output;
    };
    for (const nesting_case& c : {nesting_case{256, 0, ""}, nesting_case{257, -1, refused},
                                  nesting_case{100000, -1, refused}}) {
        write_file(scatter, nested_scatter(c.levels));
        call_outcome labelled{};
        // Only the operation runs on the small stack. Its outcome is stored through the reference
        // and checked afterwards on the test's own stack.
        run_on_small_stack(SMALL_STACK_BYTES, [&] { labelled = label(scatter); });
        EXPECT_EQ(labelled.result, c.result) << c.levels;
        EXPECT_EQ(labelled.output, c.output) << c.levels;
    }
}

// The elements are never closed. The scan gives up at level 257, so it does not get to the point
// where the end tags are lacking, and the message is about depth, not malformed XML.
TEST_F(Boundary, DeeplyNestedManifestIsRefused)
{
    const fs::path manifest = dir / "scatter_checksum.xml";
    // An empty description is enough here: the expected message names the manifest, not this file.
    write_file(dir / "scatter.xml", "");
    std::string xml = "<scatter>";
    for (int i = 0; i < 100000; ++i) {
        xml += "<images>";
    }
    write_file(manifest, xml);
    call_outcome verified{};
    run_on_small_stack(SMALL_STACK_BYTES, [&] { verified = verify(dir / "scatter.xml"); });
    EXPECT_EQ(verified.result, -1);
    EXPECT_EQ(verified.output, "XML nesting deeper than 256 levels: \"" + manifest.string() + "\"");
}

// The operation's result and message while the host holds all of its address space; the
// capture of standard output is set up before and read after, since it allocates.
call_outcome run_without_address_space(exported_operation operation, const fs::path& scatter)
{
    // Made before the space is used up, because building the string may allocate.
    const std::string path = utf8_path(scatter);
    used_up_address_space held;
    testing::internal::CaptureStdout();
    // From here until the space is given back, nothing but the operation may need memory. The
    // answer is therefore kept in a variable and checked at the end, where a failure message can
    // be built.
    const bool used_up = use_up_address_space(held);
    const int result = operation(path.c_str(), nullptr);
    const std::size_t heap_blocks = held.heap_blocks.size();
    give_back_address_space(held);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(used_up) << "the heap still granted blocks after " << heap_blocks;
    return {result, output};
}

// A host that has used up its address space: the operation's read buffer cannot be had
// (nor, perhaps, some smaller allocation before it). The call fails with the memory-
// exhaustion text instead of crashing, and the next one works once the space is back.
TEST_F(Boundary, HostWithoutAddressSpaceGetsTheMemoryExhaustionTextThenWorksAgain)
{
#if defined(KIC_TEST_UNDER_ASAN)
    GTEST_SKIP() << "AddressSanitizer's allocator and shadow memory need address space of "
                    "their own";
#elif defined(_WIN32)
    if (!PROCESS_IS_32_BIT) {
        GTEST_SKIP() << "a 64-bit Windows process has 128 TiB of address space, which no host "
                        "uses up; under Wine, Wine's own Unix code shares it and stops";
    }
#endif
    if (NO_ADDRESS_SPACE_TO_USE_UP != nullptr) {
        GTEST_SKIP() << NO_ADDRESS_SPACE_TO_USE_UP;
    }
    const fs::path scatter = dir / "scatter.xml";
    write_file(dir / "a.img", "abc");
    write_file(scatter, scatter_xml({"a.img"}));
    const call_outcome exhausted{-1, MEMORY_EXHAUSTED_TEXT};

    // Each operation runs once without memory and once with it. The order matters: the successful
    // label call writes the manifest that both verify calls below are meant to find.
    const call_outcome unlabelled = run_without_address_space(korvix_images_checker_label, scatter);
    EXPECT_EQ(unlabelled.result, exhausted.result);
    EXPECT_EQ(unlabelled.output, exhausted.output);
    const call_outcome labelled = label(scatter);
    EXPECT_EQ(labelled.result, 0);
    // The image is three bytes long, and its value is their sum: 0x61 + 0x62 + 0x63 = 0x126.
    EXPECT_EQ(read_file(dir / "scatter_checksum.xml"), manifest_text({{"a.img", "0x126"}}));

    const call_outcome unverified =
        run_without_address_space(korvix_images_checker_verify, scatter);
    EXPECT_EQ(unverified.result, exhausted.result);
    EXPECT_EQ(unverified.output, exhausted.output);
    EXPECT_EQ(verify(scatter).result, 0);
}

// Labels two separate builds at the same time, then verifies them at the same time, for 20 rounds.
// Image names differ between the builds, so a name that leaked from one call into the other would
// show in the manifest or the result.
TEST_F(Boundary, ConcurrentCallsOnTwoBuildsWriteAndVerifyCorrectManifests)
{
    // Each build's images have companions, so each operation forms companion names
    // while the other does the same.
    std::array<fs::path, 2> builds{dir / "one", dir / "two"};
    std::array<std::string, 2> expected;
    for (std::size_t b = 0; b < builds.size(); ++b) {
        fs::create_directory(builds[b]);
        std::vector<std::string> names;
        std::vector<std::pair<std::string, std::string>> lines;
        for (int i = 0; i < 50; ++i) {
            const std::string stem = "b" + std::to_string(b) + "_" + std::to_string(i);
            write_file(builds[b] / (stem + ".img"), "abc");
            write_file(builds[b] / (stem + "-verified.img"), "abcd");
            // Only the main image goes into the description. The companion is expected in the
            // manifest all the same, directly after its image.
            names.push_back(stem + ".img");
            lines.emplace_back(stem + ".img", "0x126");
            // Four bytes count as one little-endian word: "abcd" is 61 62 63 64 in memory and so
            // 0x64636261.
            lines.emplace_back(stem + "-verified.img", "0x64636261");
        }
        write_file(builds[b] / "scatter.xml", scatter_xml(names));
        expected[b] = manifest_text(lines);
    }
    // Starting values that differ from the expected 0, so a result that was not stored fails the
    // check.
    std::array<int, 2> results{-9, -9};
    for (int round = 0; round < 20; ++round) {
        const std::array<std::string, 2> scatters{utf8_path(builds[0] / "scatter.xml"),
                                                  utf8_path(builds[1] / "scatter.xml")};
        // Each thread writes only its own element of `results`, so no lock is needed. The path
        // strings outlive both threads, which are joined within the round.
        std::thread first(
            [&] { results[0] = korvix_images_checker_label(scatters[0].c_str(), nullptr); });
        std::thread second(
            [&] { results[1] = korvix_images_checker_label(scatters[1].c_str(), nullptr); });
        // Both joins come before the assertions. A failed ASSERT returns from the test, and
        // destroying a thread that is still joinable would end the process. Verification must also
        // wait until both manifests are written.
        first.join();
        second.join();
        for (std::size_t b = 0; b < builds.size(); ++b) {
            ASSERT_EQ(results[b], 0);
            ASSERT_EQ(read_file(builds[b] / "scatter_checksum.xml"), expected[b])
                << "round " << round;
        }
        std::thread first_verify(
            [&] { results[0] = korvix_images_checker_verify(scatters[0].c_str(), nullptr); });
        std::thread second_verify(
            [&] { results[1] = korvix_images_checker_verify(scatters[1].c_str(), nullptr); });
        first_verify.join();
        second_verify.join();
        ASSERT_EQ(results, (std::array<int, 2>{0, 0})) << "round " << round;
    }
}

}  // namespace
}  // namespace kic::test
