// Test fixtures and builders.
#include "test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace kic::test {

// Must run inside a test: GoogleTest has no current test info otherwise, and the pointer is used
// unchecked.
fs::path make_test_dir(const fs::path& base)
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names: suite Sizes/ChunkLoopSizes becomes
    // Sizes_ChunkLoopSizes. Left in, they would nest further directories, and the parent that
    // remove_test_dir deletes would no longer be the uniquely named folder.
    for (char& c : leaf) {
        if (c == '/') {
            c = '_';
        }
    }
    const fs::path dir = base / fs::unique_path("kic-%%%%%%%%") / leaf;
    fs::create_directories(dir);
    return dir;
}

// Deletes the parent of `dir` with everything in it, so pass only a path from make_test_dir; any
// other would take its sibling files along. A removal that fails is ignored and leaves the test's
// result as it is.
void remove_test_dir(const fs::path& dir)
{
    if (std::getenv("KIC_KEEP_TEST_DIRS") == nullptr) {
        boost::system::error_code ignored;
        fs::remove_all(dir.parent_path(), ignored);
    }
}

void temp_dir_test::SetUp()
{
    dir = make_test_dir(testing::TempDir());
}

void temp_dir_test::TearDown()
{
    remove_test_dir(dir);
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_sparse_file(const fs::path& path, std::uint64_t size_bytes, const std::string& tail)
{
    write_file(path, "");
    fs::resize_file(path, size_bytes);
    if (!tail.empty()) {
        // The tail ends exactly at the end of the file: 4 bytes in a file of 100 go to offset 96.
        // `tail` must not be longer than `size_bytes`, or the unsigned subtraction wraps to a huge
        // offset.
        write_bytes_at(path, size_bytes - tail.size(), tail);
    }
}

void write_bytes_at(const fs::path& path, std::uint64_t offset, const std::string& bytes)
{
    // Opening with both in and out keeps the existing content, where out alone would truncate it.
    // It also creates nothing, so a missing file fails the assertion below.
    std::fstream out(path.string(), std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path << " at " << offset;
}

std::string read_file_start(const fs::path& path, std::size_t count)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::string bytes(count, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(count));
    // A read that hits the end early leaves the rest of the buffer as zero bytes; cutting to
    // gcount keeps them out of the result.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Names go into the XML as they are, without escaping, so a name with & or < reaches the parser as
// markup.
std::string scatter_xml(const std::vector<std::string>& file_names)
{
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n <storage_type name=\"EMMC\">\n";
    for (const std::string& name : file_names) {
        xml += "  <partition_index><file_name>" + name + "</file_name></partition_index>\n";
    }
    return xml + " </storage_type>\n</root>\n";
}

std::string manifest_line_text(const std::string& name, const std::string& checksum_text)
{
    return "\t\t<file name=\"" + name + "\" chk_method=\"ADD\" checksum=\"" + checksum_text
           + "\"/>\n";
}

std::string manifest_text(const std::vector<std::pair<std::string, std::string>>& lines)
{
    std::string text = MANIFEST_HEADER_TEXT;
    for (const auto& [name, checksum] : lines) {
        text += manifest_line_text(name, checksum);
    }
    return text + MANIFEST_FOOTER_TEXT;
}

bool callback_event::operator==(const callback_event& other) const
{
    return kind == other.kind && percent == other.percent && bytes == other.bytes
           && name == other.name;
}

std::ostream& operator<<(std::ostream& out, const callback_event& event)
{
    if (event.kind == callback_event::cancel_query) {
        return out << "cancel?";
    }
    return out << "progress(" << event.percent << "%, " << event.bytes << ", " << event.name << ")";
}

callback_event progress(std::int32_t percent, std::uint64_t bytes, const std::string& name)
{
    return {callback_event::progress, percent, bytes, name};
}

callback_event cancel_query()
{
    return {callback_event::cancel_query, 0, 0, ""};
}

namespace {

bool record_cancel_query(void* user_data)
{
    auto* recorder = static_cast<callback_recorder*>(user_data);
    recorder->user_data_seen.push_back(user_data);
    recorder->events.push_back(cancel_query());
    // Compares the index of this query, then counts it. With cancel_at_query at 1 the answers are
    // false, true, false: only that one query asks to stop. At -1 nothing matches, since the count
    // starts at 0 and rises.
    return recorder->queries++ == recorder->cancel_at_query;
}

void record_progress(void* user_data, std::int32_t percent, std::uint64_t bytes, const char* name)
{
    auto* recorder = static_cast<callback_recorder*>(user_data);
    recorder->user_data_seen.push_back(user_data);
    recorder->events.push_back(progress(percent, bytes, name));
}

}  // namespace

// The callbacks carry the address of this recorder, so it must stay alive and in place while they
// are in use; a copy of it would not receive the events.
images_checker_callbacks callback_recorder::record()
{
    return {this, record_cancel_query, record_progress};
}

call_outcome run_captured(exported_operation operation, const std::string& path,
                          const images_checker_callbacks* callbacks)
{
    testing::internal::CaptureStdout();
    // The result is stored first so that the captured text is fetched only after the operation has
    // run.
    const int result = operation(path.c_str(), callbacks);
    return {result, testing::internal::GetCapturedStdout()};
}

call_outcome label(const fs::path& scatter, const images_checker_callbacks* callbacks)
{
    return run_captured(korvix_images_checker_label, utf8_path(scatter), callbacks);
}

call_outcome verify(const fs::path& scatter, const images_checker_callbacks* callbacks)
{
    return run_captured(korvix_images_checker_verify, utf8_path(scatter), callbacks);
}

namespace {

constexpr std::size_t ADDRESS_SPACE_STEP_BYTES = 64 * 1024;

// Reserves the free address space as a host that has used it up holds it: blocks from the
// largest the system grants down to `smallest_bytes`, until no free range of that size is
// left or `blocks` is at its capacity. Allocates nothing on the heap.
void reserve_free_address_space(std::size_t smallest_bytes, std::vector<reserved_block>& blocks)
{
    // Larger than any free range of a 64-bit process; halved until the system grants it.
    std::size_t block_bytes = std::size_t{1} << (sizeof(void*) == 4 ? 31 : 46);
    // A granted size is tried again, and only a refusal halves it, so each size is exhausted
    // before the next. From 2^46 down to 64 KiB (2^16) that is 30 halvings; one more refusal ends
    // the loop. The capacity check keeps push_back from reallocating.
    while (block_bytes >= smallest_bytes && blocks.size() < blocks.capacity()) {
        if (void* const block = reserve_address_space(block_bytes)) {
            blocks.push_back({block, block_bytes});
        } else {
            block_bytes /= 2;
        }
    }
}

}  // namespace

// True means malloc has refused a block. False means the list filled up first: 65536 blocks of 64
// KiB are 4 GiB granted without a refusal. In both cases `held` owns what was taken and must go to
// give_back_address_space.
bool use_up_address_space(used_up_address_space& held)
{
    // Room for every entry first: nothing may be allocated once the space is used up.
    held.reservations.reserve(4096);
    held.heap_blocks.reserve(65536);
    // Reservations come first, so the heap can then grow only into what they left over, and the
    // loop below soon meets a refusal.
    reserve_free_address_space(ADDRESS_SPACE_STEP_BYTES, held.reservations);
    while (held.heap_blocks.size() < held.heap_blocks.capacity()) {
        void* const block = std::malloc(ADDRESS_SPACE_STEP_BYTES);
        if (block == nullptr) {
            return true;
        }
        held.heap_blocks.push_back(block);
    }
    return false;
}

// Works on a partly filled or empty `held` too. Clearing both lists makes a second call do
// nothing, where stale entries would be freed twice.
void give_back_address_space(used_up_address_space& held)
{
    for (void* const block : held.heap_blocks) {
        std::free(block);
    }
    held.heap_blocks.clear();
    for (const reserved_block& block : held.reservations) {
        release_address_space(block.start, block.bytes);
    }
    held.reservations.clear();
}

}  // namespace kic::test
