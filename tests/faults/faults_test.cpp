// File-system faults during label and verify: each ends in -1 and a message naming the file, never
// a wrong manifest. Failing opens, reads, writes and closes come from the fault file system
// (tests/faults/fault_fs); shrinking images and a directory in place of the manifest from
// the test itself.
#include "test_support.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace kic::test {
namespace {

constexpr const char* MANIFEST_NAME = "scatter_checksum.xml";
constexpr const char* EARLIER_MANIFEST = "manifest of an earlier label";
constexpr const char* IMAGE_UNREADABLE = "Cannot read image: ";
constexpr const char* FILE_UNREADABLE = "Cannot read file: ";
constexpr const char* MANIFEST_UNWRITABLE = "Cannot write manifest: ";

enum class operation { label, verify };

// What the manifest must look like after the failed call.
enum class manifest_after {
    unchanged,      // byte for byte as before the call
    first_lines,    // header and the first `kept` image lines of the complete manifest, no footer
    first_bytes,    // the first `kept` bytes of the complete manifest: what a full disk took
    complete,       // every byte, the footer included: only the close failed
    left_in_place,  // the directory that stood in for it is still there
};

struct fault_world;

struct fault_case {
    const char* name;
    operation op;
    const char* faulty_file;  // the file the message names
    const char* message;      // the message's text before the quoted path; null: only names it
    const char* rule;  // the fault file system's rule (tests/faults/fault_fs), or null for none
    void (*inject)(fault_world&);  // a change of the test's own before the call, or null
    manifest_after after;
    std::size_t kept = 0;  // image lines for first_lines, bytes for first_bytes
    std::uint64_t system_bytes = 10000;
    const char* not_on_windows = nullptr;  // why the case cannot apply there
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

// The fault file system's mount: the ctest fixture fault_fs_mount mounts it in the folder
// that KIC_FAULT_FS names, or writes there why it could not.
struct fault_fs_mount {
    fs::path mount_point;
    std::string unavailable;  // the reason, empty when mounted
};

fault_fs_mount find_fault_fs()
{
    const char* root = std::getenv("KIC_FAULT_FS");
    if (root == nullptr || *root == '\0') {
        return {{},
                "KIC_FAULT_FS is not set (ctest sets it, and its fixture mounts the file system)"};
    }
    const fs::path mount_point = fs::path(root) / "mnt";
    if (fs::exists(mount_point / "mounted")) {
        return {mount_point, ""};
    }
    std::string reason = read_file(fs::path(root) / "unavailable");
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
        reason.pop_back();
    }
    return {{}, reason.empty() ? "nothing is mounted on " + mount_point.string() : reason};
}

// Set by CI, where every fault case must run: a missing file system fails the case.
bool fault_fs_required()
{
    const char* required = std::getenv("KIC_REQUIRE_FUSE");
    return required != nullptr && std::string(required) == "1";
}

class FileSystemFault : public testing::Test, public testing::WithParamInterface<fault_case> {
protected:
    void SetUp() override
    {
        fs::path base = testing::TempDir();
        if (GetParam().rule != nullptr) {
            const fault_fs_mount mount = find_fault_fs();
            if (!mount.unavailable.empty()) {
                if (fault_fs_required()) {
                    FAIL() << "KIC_REQUIRE_FUSE=1, but there is no fault file system: "
                           << mount.unavailable;
                }
                GTEST_SKIP() << "no fault file system: " << mount.unavailable;
            }
            base = mount.mount_point;
        }
        dir = make_test_dir(base);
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
        if (!dir.empty()) {
            remove_test_dir(dir);
        }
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

    fs::path dir;
    fault_world world;
    std::string complete_manifest;
};

TEST_P(FileSystemFault, FailsWithAMessageNamingTheFileAndNoWrongManifest)
{
    const fault_case& c = GetParam();
#if defined(_WIN32)
    if (c.not_on_windows != nullptr) {
        GTEST_SKIP() << c.not_on_windows;
    }
#endif
    const std::string manifest_before = read_file(dir / MANIFEST_NAME);
    if (c.rule != nullptr) {
        write_file(dir / ".fault-rules", std::string(c.rule) + "\n");
    }
    if (c.inject != nullptr) {
        c.inject(world);
    }
    const images_checker_callbacks callbacks{&world, nullptr, on_progress};

    const call_outcome outcome = c.op == operation::label ? label(dir / "scatter.xml", &callbacks)
                                                          : verify(dir / "scatter.xml", &callbacks);

    EXPECT_EQ(outcome.result, -1);
    const std::string quoted_path = "\"" + (dir / c.faulty_file).string() + "\"";
    if (c.message != nullptr) {
        EXPECT_EQ(outcome.output, c.message + quoted_path);
    } else {
        EXPECT_NE(outcome.output.find(quoted_path), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find('\n'), std::string::npos) << outcome.output;
    }
    if (c.rule != nullptr) {
        fs::remove(dir / ".fault-rules");
        // The log's lines are "NAME RULE", the rule's first two words.
        const std::string rule = c.rule;
        const std::string logged = rule.substr(0, rule.find(' ', rule.find(' ') + 1)) + "\n";
        EXPECT_NE(read_file(dir / ".fault-log").find(logged), std::string::npos)
            << "the fault " << c.rule << " was never reached";
    }
    if (world.shrink.armed) {
        EXPECT_TRUE(world.shrink.done) << "the image was never truncated";
    }

    const fs::path manifest = dir / MANIFEST_NAME;
    switch (c.after) {
    case manifest_after::unchanged: EXPECT_EQ(read_file(manifest), manifest_before); break;
    case manifest_after::first_lines: {
        const std::string written = read_file(manifest);
        EXPECT_EQ(written, first_lines(c.kept));
        EXPECT_EQ(written.find(std::string("name=\"") + c.faulty_file + "\""), std::string::npos);
        break;
    }
    case manifest_after::first_bytes:
        EXPECT_EQ(read_file(manifest), complete_manifest.substr(0, c.kept));
        break;
    case manifest_after::complete: EXPECT_EQ(read_file(manifest), complete_manifest); break;
    case manifest_after::left_in_place: EXPECT_TRUE(fs::is_directory(manifest)); break;
    }
}

// The label cases, then the verify cases: images, companion, scatter description, manifest.
const fault_case fault_cases[] = {
    {"LabelImageThatCannotBeOpened", operation::label, "system.img", IMAGE_UNREADABLE,
     "system.img open-error", nullptr, manifest_after::first_lines, 2},
    {"LabelReadErrorInTheMiddleOfAnImage", operation::label, "system.img", IMAGE_UNREADABLE,
     "system.img read-error 4096", nullptr, manifest_after::first_lines, 2},
    {"LabelImageThatEndsEarly", operation::label, "system.img", IMAGE_UNREADABLE,
     "system.img early-end 5000", nullptr, manifest_after::first_lines, 2},
    {"LabelImageThatShrinksBeforeItsFirstChunk", operation::label, "system.img", IMAGE_UNREADABLE,
     nullptr, shrink_system_before_first_chunk, manifest_after::first_lines, 2},
    {"LabelImageThatShrinksAfterItsFirstChunk", operation::label, "system.img", IMAGE_UNREADABLE,
     nullptr, shrink_system_after_first_chunk, manifest_after::first_lines, 2, CHUNK_BYTES + 100},
    {"LabelCompanionThatCannotBeOpened", operation::label, "boot-verified.img", IMAGE_UNREADABLE,
     "boot-verified.img open-error", nullptr, manifest_after::first_lines, 1},
    {"LabelScatterDescriptionThatCannotBeOpened", operation::label, "scatter.xml", FILE_UNREADABLE,
     "scatter.xml open-error", nullptr, manifest_after::unchanged},
    {"LabelScatterDescriptionCutShortByAReadError", operation::label, "scatter.xml",
     FILE_UNREADABLE, "scatter.xml read-error 40", nullptr, manifest_after::unchanged},
    {"LabelScatterDescriptionThatEndsEarly", operation::label, "scatter.xml", FILE_UNREADABLE,
     "scatter.xml early-end 40", nullptr, manifest_after::unchanged},
    {"LabelManifestThatCannotBeCreated", operation::label, MANIFEST_NAME, MANIFEST_UNWRITABLE,
     nullptr, manifest_becomes_directory, manifest_after::left_in_place},
    {"LabelManifestThatCannotBeOpened", operation::label, MANIFEST_NAME, MANIFEST_UNWRITABLE,
     "scatter_checksum.xml open-error", nullptr, manifest_after::unchanged},
    {"LabelOntoAFullDisk", operation::label, MANIFEST_NAME, MANIFEST_UNWRITABLE,
     "scatter_checksum.xml full-disk 0", nullptr, manifest_after::first_bytes, 0},
    {"LabelOntoADiskThatFillsUp", operation::label, MANIFEST_NAME, MANIFEST_UNWRITABLE,
     "scatter_checksum.xml full-disk 100", nullptr, manifest_after::first_bytes, 100},
    {"LabelManifestWhoseCloseFails", operation::label, MANIFEST_NAME, MANIFEST_UNWRITABLE,
     "scatter_checksum.xml close-error", nullptr, manifest_after::complete, 0, 10000,
     "Wine's CloseHandle drops the error of the file system's close"},
    {"VerifyImageThatCannotBeOpened", operation::verify, "system.img", IMAGE_UNREADABLE,
     "system.img open-error", nullptr, manifest_after::unchanged},
    {"VerifyReadErrorInTheMiddleOfAnImage", operation::verify, "system.img", IMAGE_UNREADABLE,
     "system.img read-error 4096", nullptr, manifest_after::unchanged},
    {"VerifyImageThatEndsEarly", operation::verify, "system.img", IMAGE_UNREADABLE,
     "system.img early-end 5000", nullptr, manifest_after::unchanged},
    {"VerifyImageThatShrinksBeforeItsFirstChunk", operation::verify, "system.img", IMAGE_UNREADABLE,
     nullptr, shrink_system_before_first_chunk, manifest_after::unchanged},
    {"VerifyImageThatShrinksAfterItsFirstChunk", operation::verify, "system.img", IMAGE_UNREADABLE,
     nullptr, shrink_system_after_first_chunk, manifest_after::unchanged, 0, CHUNK_BYTES + 100},
    {"VerifyManifestThatCannotBeOpened", operation::verify, MANIFEST_NAME, FILE_UNREADABLE,
     "scatter_checksum.xml open-error", nullptr, manifest_after::unchanged},
    {"VerifyManifestCutShortByAReadError", operation::verify, MANIFEST_NAME, FILE_UNREADABLE,
     "scatter_checksum.xml read-error 100", nullptr, manifest_after::unchanged},
    {"VerifyManifestThatEndsEarly", operation::verify, MANIFEST_NAME, FILE_UNREADABLE,
     "scatter_checksum.xml early-end 100", nullptr, manifest_after::unchanged},
    // The size query's error, in the platform's words.
    {"VerifyManifestThatIsADirectory", operation::verify, MANIFEST_NAME, nullptr, nullptr,
     manifest_becomes_directory, manifest_after::left_in_place},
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
