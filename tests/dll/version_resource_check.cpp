// Reads a DLL's version resource back through the version API, as Explorer and installers
// do, and checks its numbers and texts.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// One string the resource must hold, compared whole and case-sensitively.
struct expected_text {
    const char* key;
    std::string value;
};

// The string value under the resource's first translation, or nothing.
const char* string_value(const std::vector<char>& block, const char* key)
{
    // Mirrors an entry of the resource's translation array: two 16-bit words, language first.
    // Reordering or widening them would yield wrong table names below.
    struct translation {
        WORD language;
        WORD code_page;
    };
    translation* translations = nullptr;
    UINT translation_bytes = 0;
    // The size test guarantees one whole 4-byte entry before translations[0] is read.
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &translation_bytes)
        || translation_bytes < sizeof(translation)) {
        return nullptr;
    }
    char sub_block[128];
    // The string table is named by eight zero-padded hex digits: language 0x0409, code page 0x04b0
    // and key FileVersion give \StringFileInfo\040904b0\FileVersion.
    std::snprintf(sub_block, sizeof sub_block, "\\StringFileInfo\\%04x%04x\\%s",
                  translations[0].language, translations[0].code_page, key);
    char* value = nullptr;
    UINT value_chars = 0;
    if (!VerQueryValueA(block.data(), sub_block, reinterpret_cast<void**>(&value), &value_chars)) {
        return nullptr;
    }
    // Points into `block` rather than to a copy, so it is valid only as long as the caller keeps
    // that vector alive and unchanged.
    return value;
}

// "1.2.3" as the four 16-bit parts of a fixed version, the last 0.
bool fixed_version_is(DWORD most, DWORD least, const std::string& version)
{
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned int patch = 0;
    // All three numbers are required: "1.2" converts only two and is refused.
    if (std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch) != 3) {
        return false;
    }
    // Each DWORD holds two parts, the first in its upper half: "1.2.3" needs most 0x00010002 and
    // least 0x00030000, so a non-zero fourth part fails.
    return most == ((major << 16) | minor) && least == (patch << 16);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: kic_version_resource_check <dll> <project version>\n";
        return 2;
    }
    const char* path = argv[1];
    const std::string version = argv[2];
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    std::vector<char> block(size);
    // Size 0 means there is nothing to load, so it is tested before the empty block would be
    // passed on.
    if (size == 0 || !GetFileVersionInfoA(path, 0, size, block.data())) {
        std::cerr << path << ": no version resource (error " << GetLastError() << ")\n";
        return 1;
    }

    // From here on a wrong value only clears this flag, so that one run reports every mismatch;
    // only an unusable fixed block still ends the check early.
    bool good = true;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_bytes = 0;
    // The path "\" selects the fixed block. Its size is tested before its signature, since reading
    // the signature needs the structure to be there.
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &fixed_bytes)
        || fixed_bytes < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != VS_FFI_SIGNATURE) {
        std::cerr << "no fixed version information\n";
        return 1;
    }
    std::printf("fixed: file %u.%u.%u.%u product %u.%u.%u.%u type %lu\n",
                HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
                HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS),
                static_cast<unsigned long>(fixed->dwFileType));
    if (!fixed_version_is(fixed->dwFileVersionMS, fixed->dwFileVersionLS, version)
        || !fixed_version_is(fixed->dwProductVersionMS, fixed->dwProductVersionLS, version)
        || fixed->dwFileType != VFT_DLL) {
        std::cerr << "expected file and product version " << version << ".0 of a DLL\n";
        good = false;
    }

    // Both version texts must equal the argument itself: for 1.2.3 they read "1.2.3", while the
    // fixed numbers are 1.2.3.0.
    const expected_text texts[] = {
        {"CompanyName", "the korvix_images_checker developers"},
        {"FileDescription", "Labels device build images with ADD checksums and verifies them"},
        {"FileVersion", version},
        {"InternalName", "korvix_images_checker"},
        {"OriginalFilename", "korvix_images_checker.dll"},
        {"ProductName", "korvix_images_checker"},
        {"ProductVersion", version},
    };
    for (const expected_text& text : texts) {
        const char* value = string_value(block, text.key);
        std::printf("%s: %s\n", text.key, value == nullptr ? "(none)" : value);
        // The null test comes first because a std::string must not be compared with a null
        // pointer.
        if (value == nullptr || text.value != value) {
            std::cerr << "expected " << text.key << " \"" << text.value << "\"\n";
            good = false;
        }
    }
    return good ? 0 : 1;
}
