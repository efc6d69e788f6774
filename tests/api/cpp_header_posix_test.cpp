// The C++ header on POSIX: names are bytes, passed on and reported as they are.
#include <korvix_images_checker.hpp>

#include "cpp_header_test.hpp"

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <filesystem>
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

}  // namespace
}  // namespace kic::test
