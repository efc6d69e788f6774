// Tests of the chunk loop's piecewise reading: checksums, callback calls and short reads.
#include "checksum/chunk_loop.hpp"

#include "checksum/sum_scalar.hpp"
#include "common/texts.hpp"
#include "platform.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

constexpr std::uint64_t PIECE = kic::READ_BUFFER_BYTES;
constexpr std::uint64_t CHUNK = kic::CHUNK_SIZE;

// Every callback call, as text: "progress P% B" or "cancel?".
struct recorder {
    std::vector<std::string> events;
    std::uint64_t shrink_to =
        0;  // when nonzero, the image is cut to this size after its first chunk
    fs::path image;
};

images_checker_callbacks record_into(recorder& r)
{
    images_checker_callbacks callbacks{};
    callbacks.user_data = &r;
    callbacks.is_cancelled = [](void* user_data) {
        static_cast<recorder*>(user_data)->events.push_back("cancel?");
        return false;
    };
    callbacks.on_progress = [](void* user_data, std::int32_t percent, std::uint64_t bytes,
                               const char*) {
        auto& r = *static_cast<recorder*>(user_data);
        r.events.push_back("progress " + std::to_string(percent) + "% " + std::to_string(bytes));
        if (r.shrink_to != 0 && bytes == CHUNK) {
            kic::test::shrink_file(r.image, r.shrink_to);
        }
    };
    return callbacks;
}

// The calls the host sees for an image of `size` bytes: one query before and one report
// after every 64 MiB chunk, however the chunk is read.
std::vector<std::string> expected_events(std::uint64_t size)
{
    std::vector<std::string> events{"progress 0% 0"};
    for (std::uint64_t done = 0; done < size;) {
        done += std::min(CHUNK, size - done);
        events.push_back("cancel?");
        events.push_back("progress " + std::to_string(done * 100 / size) + "% "
                         + std::to_string(done));
    }
    return events;
}

std::vector<unsigned char> random_bytes(std::uint64_t count)
{
    std::mt19937_64 engine(count);
    std::vector<unsigned char> bytes(count);
    for (std::uint64_t k = 0; k < count; k += 8) {
        const std::uint64_t word = engine();
        for (std::uint64_t b = 0; b < 8 && k + b < count; ++b) {
            bytes[k + b] = static_cast<unsigned char>(word >> (8 * b));
        }
    }
    return bytes;
}

class ChunkLoop : public testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(testing::TempDir()) / fs::unique_path("kic-chunk-loop-%%%%%%%%");
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        fs::remove_all(dir);
    }

    fs::path write_image(const std::vector<unsigned char>& bytes)
    {
        const fs::path path = dir / "image.img";
        std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(out.flush());
        return path;
    }

    fs::path dir;
    kic::byte_buffer read_buffer = kic::make_read_buffer();
};

struct size_case {
    std::string name;
    std::uint64_t size;
};

void PrintTo(const size_case& c, std::ostream* out)
{
    *out << c.name;
}

class ChunkLoopSizes : public ChunkLoop, public testing::WithParamInterface<size_case> {};

// Random bytes, so a piece summed twice, skipped, or read to the wrong place changes the
// checksum; sizes put the end of the image on and around piece and chunk boundaries, and
// leave 1 to 3 signed tail bytes in the last piece.
TEST_P(ChunkLoopSizes, SumsTheWholeImageWithOneQueryAndReportPerChunk)
{
    const auto bytes = random_bytes(GetParam().size);
    const fs::path image = write_image(bytes);
    recorder r;
    const images_checker_callbacks callbacks = record_into(r);

    const kic::image_sum sum =
        kic::checksum_image(image, "image.img", &callbacks, read_buffer.get());

    EXPECT_EQ(sum.result, kic::RESULT_OK);
    EXPECT_EQ(sum.checksum, kic::sum_scalar(bytes.data(), bytes.size()));
    EXPECT_EQ(r.events, expected_events(GetParam().size));
}

const size_case size_cases[] = {
    {"Empty", 0},
    {"ThreeTailBytes", 3},
    {"OnePieceLessOneByte", PIECE - 1},
    {"ExactlyOnePiece", PIECE},
    {"OnePieceAndOneByte", PIECE + 1},
    {"ThreePiecesAndThreeBytes", 3 * PIECE + 3},
    {"TwoPiecesAndOneWord", 2 * PIECE + 4},
    {"ChunkLessTwoBytes", CHUNK - 2},
    {"ChunkAndPieceAndTwoBytes", CHUNK + PIECE + 2},
};

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkLoopSizes, testing::ValuesIn(size_cases),
                         [](const auto& info) { return info.param.name; });

// The image loses bytes between chunks so that a later piece of the second chunk comes
// up short: an error, never a checksum over what the buffer held before.
TEST_F(ChunkLoop, ShortPieceInsideAChunkIsAnError)
{
    recorder r;
    r.image = write_image(random_bytes(CHUNK + 3 * PIECE));
    r.shrink_to = CHUNK + PIECE + 7;
    const images_checker_callbacks callbacks = record_into(r);

    EXPECT_THROW(kic::checksum_image(r.image, "image.img", &callbacks, read_buffer.get()),
                 std::runtime_error);
    EXPECT_EQ(r.events.back(), "cancel?") << "no progress report for the chunk that came up short";
}

TEST_F(ChunkLoop, ReadBufferIsZeroedAndCacheLineAligned)
{
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(read_buffer.get()) % 64, 0u);
    const std::vector<unsigned char> zeros(kic::READ_BUFFER_BYTES, 0);
    EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), read_buffer.get()));
}

}  // namespace
