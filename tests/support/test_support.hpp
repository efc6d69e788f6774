// Test fixtures and builders: a fresh directory per test, files, scatter descriptions,
// recorded callbacks and captured standard output around a call.
#pragma once

#include "platform.hpp"

#include <korvix_images_checker.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Under AddressSanitizer every frame and allocation is larger, so bounds on stack and
// memory that tests set for the plain build do not apply.
#if defined(__SANITIZE_ADDRESS__)
#  define KIC_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define KIC_TEST_UNDER_ASAN 1
#  endif
#endif

namespace kic::test {

// The step in which images are read, checked and reported: 64 MiB.
constexpr std::uint64_t CHUNK_BYTES = 67108864;

// The one place where expectations differ by architecture: a 32-bit process has at most
// 4 GiB of address space (2 GiB unless its program is marked large-address aware, as the
// tests' programs are not), so it cannot hold a file of 2 GiB or more in memory.
constexpr bool PROCESS_IS_32_BIT = sizeof(void*) == 4;

// What the emulator of a cross build cannot give a test, each as the reason that test
// prints when it skips; null where the tests run on the hardware (or under Wine, which
// gives it). KIC_TEST_UNDER_QEMU_USER comes from tests/CMakeLists.txt.
#if defined(KIC_TEST_UNDER_QEMU_USER)
constexpr const char* NO_ADDRESS_SPACE_TO_USE_UP =
    "under qemu-user the emulator's own translator and heap live in the process's address "
    "space: using it all up ends the emulator, not the library's call";
#else
constexpr const char* NO_ADDRESS_SPACE_TO_USE_UP = nullptr;
#endif

// What a failed allocation reports: the C++ runtime's text of std::bad_alloc.
constexpr const char* MEMORY_EXHAUSTED_TEXT = "std::bad_alloc";

// The manifest's fixed pieces and one image line, as labelling writes them.
constexpr const char* MANIFEST_HEADER_TEXT =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<scatter>\n\t<version>1.0</version>\n\t<images>\n";
constexpr const char* MANIFEST_FOOTER_TEXT = "\t</images>\n</scatter>";
std::string manifest_line_text(const std::string& name, const std::string& checksum_text);

// A fresh directory for the running test, base/kic-XXXXXXXX/Suite.Name, and its removal
// with the uniquely named folder around it, unless the environment variable
// KIC_KEEP_TEST_DIRS is set.
fs::path make_test_dir(const fs::path& base);
void remove_test_dir(const fs::path& dir);

// A fresh, uniquely named directory for each test under the system's temporary folder.
class temp_dir_test : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    fs::path dir;
};

void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);
// A file of `size_bytes` that is a hole but for `tail` written at its very end.
void write_sparse_file(const fs::path& path, std::uint64_t size_bytes,
                       const std::string& tail = "");

// Writes `bytes` at `offset` into the existing file, keeping the rest of it.
void write_bytes_at(const fs::path& path, std::uint64_t offset, const std::string& bytes);
// The first `count` bytes of the file (fewer if it is shorter).
std::string read_file_start(const fs::path& path, std::size_t count);

// <root><storage_type name="EMMC"> with one partition_index per file name.
std::string scatter_xml(const std::vector<std::string>& file_names);

// The whole manifest that labelling writes for the given (name, checksum text) lines.
std::string manifest_text(const std::vector<std::pair<std::string, std::string>>& lines);

// Every callback call, in order.
struct callback_event {
    enum kind_t { progress, cancel_query } kind;
    std::int32_t percent;
    std::uint64_t bytes;
    std::string name;
    bool operator==(const callback_event& other) const;
};
std::ostream& operator<<(std::ostream& out, const callback_event& event);
callback_event progress(std::int32_t percent, std::uint64_t bytes, const std::string& name);
callback_event cancel_query();

struct callback_recorder {
    std::vector<callback_event> events;
    int cancel_at_query = -1;  // 0-based index of the query that asks to stop; -1 never
    int queries = 0;
    std::vector<void*> user_data_seen;
    images_checker_callbacks record();
};

struct call_outcome {
    int result;
    std::string output;  // what the call wrote to standard output
};

using exported_operation = int (*)(const char*, const images_checker_callbacks*);
call_outcome run_captured(exported_operation operation, const std::string& path,
                          const images_checker_callbacks* callbacks);
call_outcome label(const fs::path& scatter, const images_checker_callbacks* callbacks = nullptr);
call_outcome verify(const fs::path& scatter, const images_checker_callbacks* callbacks = nullptr);

// A host that has used up its address space: every free range of 64 KiB or more reserved,
// then the C heap filled with 64 KiB blocks until it grants no more (smaller pieces of it
// stay free). use_up_address_space returns false if it stopped before that point.
struct reserved_block {
    void* start;
    std::size_t bytes;
};
struct used_up_address_space {
    std::vector<reserved_block> reservations;
    std::vector<void*> heap_blocks;
};
bool use_up_address_space(used_up_address_space& held);
void give_back_address_space(used_up_address_space& held);

}  // namespace kic::test
