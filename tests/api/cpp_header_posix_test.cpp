// The C++ header on POSIX: names are bytes, passed on and reported as they are.
#include <korvix_images_checker.hpp>

#include "cpp_header_test.hpp"

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

namespace kic::test {

// The name is longer than the file system allows, which the status query reports.
std::string missing_long_image_message(const fs::path& image)
{
    return "boost::filesystem::status: File name too long: \"" + image.string() + "\"";
}

std::string stdout_identity()
{
    struct stat status;
    if (fstat(1, &status) != 0) {
        return "closed";
    }
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

namespace {

namespace ic = korvix::images_checker;

class CppHeaderPosixTest : public example_build_test {};

TEST_F(CppHeaderPosixTest, ImageNameBeyondAsciiIsReportedAsListed)
{
    const fs::path build = copy_example("build");
    const std::string name = "b\xC3\xA4r.img";
    fs::rename(build / "system.img", build / name);
    std::string scatter = read_file(build / "scatter.xml");
    scatter.replace(scatter.find("system.img"), 10, name);
    write_file(build / "scatter.xml", scatter);
    std::string last;
    ic::options callables;
    callables.on_progress = [&last](const ic::progress& report) { last = report.name; };
    EXPECT_EQ(ic::label(std::filesystem::path((build / "scatter.xml").string())).result,
              ic::result::ok);
    EXPECT_EQ(ic::verify((build / "scatter.xml").string(), callables).result, ic::result::ok);
    EXPECT_EQ(last, name);
    fs::remove(build / name);
    EXPECT_EQ(ic::verify((build / "scatter.xml").string()).message,
              "File not found:" + (build / name).string());
}

// On POSIX the library writes through the host's own std::cout. A host that gave it a
// buffer of its own, and left it failed, gets the message of a changed image all the same;
// its buffer receives nothing, and std::cout has it again with the failed state.
TEST_F(CppHeaderPosixTest, MessageComesPastTheHostsOwnCoutBuffer)
{
    const fs::path build = copy_example("build");
    ASSERT_EQ(ic::label((build / "scatter.xml").string()).result, ic::result::ok);
    write_file(build / "boot.img", "other bytes");
    std::stringbuf host_buffer;
    std::streambuf* const previous = std::cout.rdbuf(&host_buffer);
    std::cout.setstate(std::ios::failbit);
    const ic::outcome outcome = ic::verify((build / "scatter.xml").string());
    std::streambuf* const buffer_after = std::cout.rdbuf();
    const std::ios::iostate state_after = std::cout.rdstate();
    std::cout.rdbuf(previous);
    EXPECT_EQ(outcome.result, ic::result::failed);
    EXPECT_EQ(outcome.message,
              "Image checksum mismatch: \"" + (build / "boot.img").string() + "\"");
    EXPECT_EQ(host_buffer.str(), "");
    EXPECT_EQ(buffer_after, &host_buffer);
    EXPECT_EQ(state_after, std::ios::failbit);
}

}  // namespace
}  // namespace kic::test
