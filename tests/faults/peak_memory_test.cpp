// Peak memory of label and verify, measured and printed: about one chunk buffer over images of
// several GiB.
#include "test_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace kic::test {
namespace {

constexpr std::uint64_t MIB = 1024 * 1024;
// What an operation may hold beside its chunk buffer: streams, the parsed tree, the runtime.
constexpr std::uint64_t OVERHEAD_BYTES = 16 * MIB;

struct memory_figure {
    int result;
    std::uint64_t grown_bytes;  // peak resident size during the call above the size before it
};

std::uint64_t peak_resident_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// Runs the operation in a child process whose peak resident size is reset just before the
// call, so the figure holds only what the call itself made resident.
memory_figure measure(exported_operation operation, const fs::path& scatter)
{
    int channel[2];
    if (pipe(channel) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::uint64_t before = peak_resident_bytes();
        memory_figure figure{operation(scatter.c_str(), nullptr), 0};
        figure.grown_bytes = peak_resident_bytes() - before;
        const ssize_t written = write(channel[1], &figure, sizeof figure);
        _exit(written == static_cast<ssize_t>(sizeof figure) ? 0 : 1);
    }
    close(channel[1]);
    memory_figure figure{-9, 0};
    const bool got =
        read(channel[0], &figure, sizeof figure) == static_cast<ssize_t>(sizeof figure);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the measuring child failed";
    return figure;
}

void print_figure(const char* what, const memory_figure& figure, std::uint64_t input_bytes,
                  std::uint64_t bound_bytes)
{
    std::printf("[ MEMORY   ] %s: peak grew by %.1f MiB for %.1f MiB of input (bound %.1f MiB)\n",
                what, static_cast<double>(figure.grown_bytes) / MIB,
                static_cast<double>(input_bytes) / MIB, static_cast<double>(bound_bytes) / MIB);
}

// Sanitizer shadow memory and quarantine make resident sizes meaningless there.
void expect_at_most(const memory_figure& figure, std::uint64_t bound_bytes)
{
#if defined(KIC_TEST_UNDER_ASAN)
    static_cast<void>(figure);
    static_cast<void>(bound_bytes);
#else
    EXPECT_LE(figure.grown_bytes, bound_bytes);
#endif
}

class PeakMemory : public temp_dir_test {};

TEST_F(PeakMemory, LabelAndVerifyOfSeveralGibHoldAboutOneChunk)
{
    const std::uint64_t image_bytes = 5 * 1024 * MIB + 3;  // beyond 4 GiB, with a tail
    write_sparse_file(dir / "system.img", image_bytes, "end");
    write_file(dir / "boot.img", "KX boot image\n");
    write_file(dir / "scatter.xml", scatter_xml({"boot.img", "system.img"}));

    const memory_figure labelled = measure(korvix_images_checker_label, dir / "scatter.xml");
    ASSERT_EQ(labelled.result, 0);
    print_figure("label of a 5 GiB image", labelled, image_bytes, CHUNK_BYTES + OVERHEAD_BYTES);
    expect_at_most(labelled, CHUNK_BYTES + OVERHEAD_BYTES);

    const memory_figure verified = measure(korvix_images_checker_verify, dir / "scatter.xml");
    ASSERT_EQ(verified.result, 0);
    print_figure("verify of a 5 GiB image", verified, image_bytes, CHUNK_BYTES + OVERHEAD_BYTES);
    expect_at_most(verified, CHUNK_BYTES + OVERHEAD_BYTES);
}

// A scatter description of a few MB: every partition names the same small image, so the
// parsed tree and the manifest lines are what grows.
TEST_F(PeakMemory, ScatterDescriptionOfAFewMbStaysSmall)
{
    write_file(dir / "a.img", "abc");
    std::vector<std::string> names(64000, "a.img");
    const std::string scatter = scatter_xml(names);
    write_file(dir / "scatter.xml", scatter);
    // Text, its copies for the reader and a tree of a few hundred bytes per partition.
    const std::uint64_t bound = CHUNK_BYTES + 32 * scatter.size();

    const memory_figure labelled = measure(korvix_images_checker_label, dir / "scatter.xml");
    ASSERT_EQ(labelled.result, 0);
    print_figure("label of a scatter description with 64000 partitions", labelled, scatter.size(),
                 bound);
    expect_at_most(labelled, bound);

    const std::uint64_t manifest_bytes = fs::file_size(dir / "scatter_checksum.xml");
    const memory_figure verified = measure(korvix_images_checker_verify, dir / "scatter.xml");
    ASSERT_EQ(verified.result, 0);
    print_figure("verify of a manifest with 64000 images", verified, manifest_bytes,
                 CHUNK_BYTES + 48 * manifest_bytes);
    expect_at_most(verified, CHUNK_BYTES + 48 * manifest_bytes);
}

}  // namespace
}  // namespace kic::test
