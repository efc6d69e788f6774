// Runs a fuzz target over files and directories of inputs, for builds without libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Each argument is replayed as one input or, if it is a directory, expanded to the regular files
// directly inside it. The target's return value is ignored, so a finding shows only when the
// target ends the process, as abort does.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void replay_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // string(): on Windows c_str() gives wide characters.
    std::fprintf(stderr, "replay %s (%zu bytes)\n", path.string().c_str(), bytes.size());
    // The path is printed before this call, so after an abort the last replay line names the input
    // that caused it.
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path argument(argv[i]);
        if (!std::filesystem::is_directory(argument)) {
            replay_file(argument);
            ++inputs;
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(argument)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        // directory_iterator yields entries in no specified order; sorting keeps the replay order
        // repeatable.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            replay_file(file);
            ++inputs;
        }
    }
    std::fprintf(stderr, "%zu inputs replayed without a finding\n", inputs);
    // With no arguments or only empty directories nothing was tested, so the exit code is 1.
    return inputs == 0 ? 1 : 0;
}
