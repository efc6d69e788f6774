// File-system faults during label and verify: each ends in -1 and a message naming the file, never
// a wrong manifest.
#include "fault_shim.hpp"
#include "test_support.hpp"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace kic::test {
namespace {

constexpr const char* MANIFEST_NAME = "scatter_checksum.xml";
constexpr const char* EARLIER_MANIFEST = "manifest of an earlier label";

enum class operation { label, verify };

// What the manifest must look like after the failed call.
enum class manifest_after {
    unchanged,         // byte for byte as before the call
    first_lines_only,  // header and the lines of the images before the faulty one, no footer
    left_in_place,     // the directory or link that stood in for it is still there
};

struct fault_world;

struct fault_case {
    const char* name;
    operation op;
    const char* faulty_file;  // the file the message must name
    void (*inject)(fault_world&);
    manifest_after after;
    std::size_t lines_before_fault;  // for first_lines_only: lines of the complete manifest kept
    std::uint64_t system_bytes = 10000;
    bool by_shim = true;  // the fault comes from the shim, which counts it
};

void PrintTo(const fault_case& c, std::ostream* out)
{
    *out << c.name;
}

// Truncates an image from inside the progress callback, when its reading has reached `at_bytes`.
struct shrink_plan {
    fs::path path;
    std::string name;
    std::uint64_t at_bytes = 0;
    std::uint64_t new_size = 0;
    bool armed = false;
    bool done = false;
};

struct fault_world {
    fs::path dir;
    shrink_plan shrink;
    int progress_calls = 0;
    fs::path path(const char* name) const
    {
        return dir / name;
    }
};

void on_progress(void* user_data, std::int32_t, std::uint64_t bytes, const char* name)
{
    auto& world = *static_cast<fault_world*>(user_data);
    ++world.progress_calls;
    shrink_plan& plan = world.shrink;
    if (plan.armed && !plan.done && plan.name == name && bytes == plan.at_bytes) {
        ASSERT_NO_THROW(shrink_file(plan.path, plan.new_size));
        plan.done = true;
    }
}

void fail_open_of(fault_world& world, const char* name)
{
    kic_fault_fail_open(world.path(name).string().c_str(), EACCES);
}

void fail_system_open(fault_world& world)
{
    fail_open_of(world, "system.img");
}
void fail_companion_open(fault_world& world)
{
    fail_open_of(world, "boot-verified.img");
}
void fail_scatter_open(fault_world& world)
{
    fail_open_of(world, "scatter.xml");
}
void fail_manifest_open(fault_world& world)
{
    fail_open_of(world, MANIFEST_NAME);
}

void fail_system_reads(fault_world& world)
{
    kic_fault_fail_reads_after(world.path("system.img").string().c_str(), 4096, EIO);
}

void fail_scatter_reads(fault_world& world)
{
    kic_fault_fail_reads_after(world.path("scatter.xml").string().c_str(), 40, EIO);
}

void fail_manifest_reads(fault_world& world)
{
    kic_fault_fail_reads_after(world.path(MANIFEST_NAME).string().c_str(), 100, EIO);
}

void shrink_system_before_first_chunk(fault_world& world)
{
    world.shrink = {world.path("system.img"), "system.img", 0, 5000, true, false};
}

void shrink_system_after_first_chunk(fault_world& world)
{
    world.shrink = {world.path("system.img"), "system.img", CHUNK_BYTES,
                    CHUNK_BYTES + 10,         true,         false};
}

void manifest_becomes_directory(fault_world& world)
{
    fs::remove(world.path(MANIFEST_NAME));
    fs::create_directory(world.path(MANIFEST_NAME));
}

void manifest_links_to_full_disk(fault_world& world)
{
    fs::remove(world.path(MANIFEST_NAME));
    fs::create_symlink("/dev/full", world.path(MANIFEST_NAME));
}

class FileSystemFault : public temp_dir_test, public testing::WithParamInterface<fault_case> {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        world.dir = dir;
        write_file(dir / "boot.img", "KX boot image\n");
        write_file(dir / "boot-verified.img", "signed");
        write_sparse_file(dir / "system.img", GetParam().system_bytes, "end of system");
        write_file(dir / "scatter.xml", scatter_xml({"boot.img", "system.img"}));
        // The complete manifest, for the lines a failed label may keep and for verify.
        const call_outcome labelled = label(dir / "scatter.xml");
        ASSERT_EQ(labelled.result, 0) << labelled.output;
        complete_manifest = read_file(dir / MANIFEST_NAME);
        if (GetParam().op == operation::label) {
            write_file(dir / MANIFEST_NAME, EARLIER_MANIFEST);
        }
    }

    void TearDown() override
    {
        kic_fault_clear();
        temp_dir_test::TearDown();
    }

    // The complete manifest's header and its first `lines` image lines.
    std::string first_lines(std::size_t lines) const
    {
        std::size_t end = complete_manifest.find("<images>\n") + 9;
        for (std::size_t i = 0; i < lines; ++i) {
            end = complete_manifest.find('\n', end) + 1;
        }
        return complete_manifest.substr(0, end);
    }

    fault_world world;
    std::string complete_manifest;
};

TEST_P(FileSystemFault, FailsWithAMessageNamingTheFileAndNoWrongManifest)
{
    const fault_case& c = GetParam();
#if defined(_WIN32)
    if (c.inject == fail_system_reads || c.inject == fail_scatter_reads
        || c.inject == fail_manifest_reads) {
        GTEST_SKIP() << "no read of the DLL's C runtime can be made to fail from outside: "
                        "Wine enforces no byte-range lock on reads";
    }
    if (c.inject == manifest_links_to_full_disk) {
        GTEST_SKIP() << "needs /dev/full, which Windows lacks";
    }
#endif
    const std::string manifest_before = read_file(dir / MANIFEST_NAME);
    c.inject(world);
    const images_checker_callbacks callbacks{&world, nullptr, on_progress};

    const call_outcome outcome = c.op == operation::label ? label(dir / "scatter.xml", &callbacks)
                                                          : verify(dir / "scatter.xml", &callbacks);

    EXPECT_EQ(outcome.result, -1);
    EXPECT_NE(outcome.output.find((dir / c.faulty_file).string()), std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find('\n'), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("mismatch"), std::string::npos)
        << "a file that could not be read is no evidence of a changed image: " << outcome.output;
    if (c.by_shim) {
        EXPECT_GT(kic_fault_count(), 0) << "the injected fault was never reached";
    }
    if (world.shrink.armed) {
        EXPECT_TRUE(world.shrink.done) << "the image was never truncated";
    }
    kic_fault_clear();

    const fs::path manifest = dir / MANIFEST_NAME;
    switch (c.after) {
    case manifest_after::unchanged: EXPECT_EQ(read_file(manifest), manifest_before); break;
    case manifest_after::first_lines_only: {
        const std::string written = read_file(manifest);
        EXPECT_EQ(written, first_lines(c.lines_before_fault));
        EXPECT_EQ(written.find(std::string("name=\"") + c.faulty_file + "\""), std::string::npos);
        break;
    }
    case manifest_after::left_in_place:
        EXPECT_TRUE(fs::is_directory(manifest) || fs::read_symlink(manifest) == "/dev/full");
        break;
    }
}

const fault_case fault_cases[] = {
    {"LabelImageThatCannotBeOpened", operation::label, "system.img", fail_system_open,
     manifest_after::first_lines_only, 2},
    {"LabelReadErrorInTheMiddleOfAnImage", operation::label, "system.img", fail_system_reads,
     manifest_after::first_lines_only, 2},
    {"LabelImageThatShrinksBeforeItsFirstChunk", operation::label, "system.img",
     shrink_system_before_first_chunk, manifest_after::first_lines_only, 2, 10000, false},
    {"LabelImageThatShrinksAfterItsFirstChunk", operation::label, "system.img",
     shrink_system_after_first_chunk, manifest_after::first_lines_only, 2, CHUNK_BYTES + 100,
     false},
    {"LabelCompanionThatCannotBeOpened", operation::label, "boot-verified.img", fail_companion_open,
     manifest_after::first_lines_only, 1},
    {"LabelScatterDescriptionThatCannotBeOpened", operation::label, "scatter.xml",
     fail_scatter_open, manifest_after::unchanged, 0},
    {"LabelScatterDescriptionCutShortByAReadError", operation::label, "scatter.xml",
     fail_scatter_reads, manifest_after::unchanged, 0},
    {"LabelManifestThatCannotBeCreated", operation::label, MANIFEST_NAME,
     manifest_becomes_directory, manifest_after::left_in_place, 0, 10000, false},
    {"LabelOntoAFullDisk", operation::label, MANIFEST_NAME, manifest_links_to_full_disk,
     manifest_after::left_in_place, 0, 10000, false},
    {"VerifyImageThatCannotBeOpened", operation::verify, "system.img", fail_system_open,
     manifest_after::unchanged, 0},
    {"VerifyReadErrorInTheMiddleOfAnImage", operation::verify, "system.img", fail_system_reads,
     manifest_after::unchanged, 0},
    {"VerifyImageThatShrinksBeforeItsFirstChunk", operation::verify, "system.img",
     shrink_system_before_first_chunk, manifest_after::unchanged, 0, 10000, false},
    {"VerifyImageThatShrinksAfterItsFirstChunk", operation::verify, "system.img",
     shrink_system_after_first_chunk, manifest_after::unchanged, 0, CHUNK_BYTES + 100, false},
    {"VerifyManifestThatCannotBeOpened", operation::verify, MANIFEST_NAME, fail_manifest_open,
     manifest_after::unchanged, 0},
    {"VerifyManifestCutShortByAReadError", operation::verify, MANIFEST_NAME, fail_manifest_reads,
     manifest_after::unchanged, 0},
    {"VerifyManifestThatIsADirectory", operation::verify, MANIFEST_NAME, manifest_becomes_directory,
     manifest_after::left_in_place, 0, 10000, false},
};

INSTANTIATE_TEST_SUITE_P(Faults, FileSystemFault, testing::ValuesIn(fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A manifest that cannot be created is found before any image is read.
TEST_F(temp_dir_test, LabelReadsNoImageWhenTheManifestCannotBeCreated)
{
    write_file(dir / "boot.img", "KX boot image\n");
    write_file(dir / "scatter.xml", scatter_xml({"boot.img"}));
    fs::create_directory(dir / MANIFEST_NAME);
    fault_world world;
    world.dir = dir;
    const images_checker_callbacks callbacks{&world, nullptr, on_progress};

    EXPECT_EQ(label(dir / "scatter.xml", &callbacks).result, -1);
    EXPECT_EQ(world.progress_calls, 0);
}

}  // namespace
}  // namespace kic::test
