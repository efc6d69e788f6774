// Reads a DLL's export or import table and checks that it names exactly the expected
// functions or DLLs, or reads its header and checks the machine type and that the expected
// DLL characteristics (address-space layout and execution-prevention flags) are set.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Copies a T out of the file image, or returns nothing when fewer than sizeof(T) bytes remain at
// the offset. The header and table readers below all go through it, so a truncated file ends as an
// empty result instead of a read past the buffer. T has to be trivially copyable.
template <typename T>
std::optional<T> read_at(const bytes& file, std::uint64_t offset)
{
    // Testing offset first keeps the subtraction from wrapping, and offset + sizeof(T), which
    // could overflow, is never formed. A DWORD at offset 98 of a 100-byte file has 2 bytes left,
    // fewer than 4, and is refused.
    if (offset > file.size() || file.size() - offset < sizeof(T)) {
        return std::nullopt;
    }
    T value;
    // Copied rather than cast, since an offset taken from the file need not be aligned for T.
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

// What the table readers need from the headers. The directories hold RVAs, which mean nothing as
// file offsets until file_offset_of maps them through the sections.
struct pe_layout {
    WORD machine = 0;
    bool pe32_plus = false;
    WORD dll_characteristics = 0;
    std::vector<IMAGE_SECTION_HEADER> sections;
    IMAGE_DATA_DIRECTORY exports{};
    IMAGE_DATA_DIRECTORY imports{};
    IMAGE_DATA_DIRECTORY delay_imports{};
};

// Section table and the export and import directory entries of a PE32 or PE32+ image, or
// nothing if the file is not one.
std::optional<pe_layout> read_pe_layout(const bytes& file)
{
    const auto dos = read_at<IMAGE_DOS_HEADER>(file, 0);
    if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return std::nullopt;
    }
    // A negative e_lfanew becomes a huge offset here, at which the signature read finds nothing,
    // so the file is refused.
    const std::uint64_t nt = static_cast<std::uint64_t>(dos->e_lfanew);
    const auto signature = read_at<DWORD>(file, nt);
    const auto header = read_at<IMAGE_FILE_HEADER>(file, nt + sizeof(DWORD));
    if (!signature || *signature != IMAGE_NT_SIGNATURE || !header) {
        return std::nullopt;
    }
    const std::uint64_t optional_header = nt + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    const auto magic = read_at<WORD>(file, optional_header);
    if (!magic) {
        return std::nullopt;
    }
    // The magic decides which structure gives the offsets: the data directories start at byte 96
    // of a PE32 optional header but at 112 in PE32+, whose stack and heap sizes are 64-bit.
    const bool pe32_plus = *magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    const std::uint64_t directories =
        optional_header
        + (pe32_plus ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory)
                     : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory));
    const auto dll_characteristics = read_at<WORD>(
        file, optional_header
                  + (pe32_plus ? offsetof(IMAGE_OPTIONAL_HEADER64, DllCharacteristics)
                               : offsetof(IMAGE_OPTIONAL_HEADER32, DllCharacteristics)));
    const auto directory = [&](int entry) {
        return read_at<IMAGE_DATA_DIRECTORY>(file,
                                             directories + entry * sizeof(IMAGE_DATA_DIRECTORY));
    };
    const auto exports = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    const auto imports = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    const auto delay_imports = directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
    if (!exports || !imports || !delay_imports || !dll_characteristics) {
        return std::nullopt;
    }
    pe_layout layout;
    layout.machine = header->Machine;
    layout.pe32_plus = pe32_plus;
    layout.dll_characteristics = *dll_characteristics;
    layout.exports = *exports;
    layout.imports = *imports;
    layout.delay_imports = *delay_imports;
    // The section table follows the optional header, whose length the file states itself, so
    // sizeof of either structure would not do.
    const std::uint64_t section_table = optional_header + header->SizeOfOptionalHeader;
    for (WORD k = 0; k < header->NumberOfSections; ++k) {
        const auto section =
            read_at<IMAGE_SECTION_HEADER>(file, section_table + k * sizeof(IMAGE_SECTION_HEADER));
        if (!section) {
            return std::nullopt;
        }
        layout.sections.push_back(*section);
    }
    return layout;
}

// Maps an RVA to its place in the file: with a section at RVA 0x2000 whose raw data starts at
// 0x600, RVA 0x2010 gives 0x610. An RVA outside the sections gives nothing. The result may still
// lie past the end of the file, so callers have to bound it, as read_at and read_name do.
std::optional<std::uint64_t> file_offset_of(const pe_layout& layout, DWORD rva)
{
    for (const IMAGE_SECTION_HEADER& section : layout.sections) {
        const DWORD start = section.VirtualAddress;
        // The unsigned subtraction is valid only after rva >= start. Either size can be the
        // larger: raw data is padded to the file alignment, while a zero-filled tail exists only
        // in memory.
        if (rva >= start
            && rva - start < std::max(section.Misc.VirtualSize, section.SizeOfRawData)) {
            return std::uint64_t{section.PointerToRawData} + (rva - start);
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_name(const bytes& file, const pe_layout& layout, DWORD rva)
{
    const auto offset = file_offset_of(layout, rva);
    // Checked before any iterator is formed, because moving begin beyond the end of the vector
    // would be undefined.
    if (!offset || *offset >= file.size()) {
        return std::nullopt;
    }
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(*offset);
    const auto end = std::find(begin, file.end(), '\0');
    // A string that runs to the end of the file without its terminator counts as unreadable.
    if (end == file.end()) {
        return std::nullopt;
    }
    return std::string(begin, end);
}

// The names of the export table, or nothing if it cannot be read. An export without a
// name (ordinal only) is reported as "#<ordinal index>".
std::optional<std::vector<std::string>> export_names(const bytes& file)
{
    const auto layout = read_pe_layout(file);
    if (!layout) {
        return std::nullopt;
    }
    // No export table is a valid answer, an empty list, and differs from nullopt, which main
    // reports as an unreadable image.
    if (layout->exports.VirtualAddress == 0) {
        return std::vector<std::string>();
    }
    const auto directory_offset = file_offset_of(*layout, layout->exports.VirtualAddress);
    const auto directory =
        directory_offset ? read_at<IMAGE_EXPORT_DIRECTORY>(file, *directory_offset) : std::nullopt;
    const auto names_offset =
        directory ? file_offset_of(*layout, directory->AddressOfNames) : std::nullopt;
    // A DLL that exports by ordinal only may have no name table, so a missing names_offset matters
    // only when there are names to read.
    if (!directory || (directory->NumberOfNames > 0 && !names_offset)) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (DWORD k = 0; k < directory->NumberOfNames; ++k) {
        const auto name_rva = read_at<DWORD>(file, *names_offset + k * sizeof(DWORD));
        const auto name = name_rva ? read_name(file, *layout, *name_rva) : std::nullopt;
        if (!name) {
            return std::nullopt;
        }
        names.push_back(*name);
    }
    // The numbers simply continue from the count of names: 5 functions with 3 names add "#3" and
    // "#4", whichever functions lack the names.
    for (DWORD k = directory->NumberOfNames; k < directory->NumberOfFunctions; ++k) {
        names.push_back("#" + std::to_string(k));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The names of the DLLs in the import table, delay-loaded ones included, or nothing if
// the table cannot be read.
std::optional<std::vector<std::string>> import_names(const bytes& file)
{
    const auto layout = read_pe_layout(file);
    if (!layout) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    // Walks one descriptor table and appends its DLL names. Ordinary and delay-load tables differ
    // here only in entry size and name position. An absent table is a success that adds nothing.
    const auto add_names = [&](DWORD table_rva, std::size_t entry_bytes,
                               std::size_t name_field_offset) {
        if (table_rva == 0) {
            return true;
        }
        const auto table = file_offset_of(*layout, table_rva);
        if (!table) {
            return false;
        }
        // The directory's size is not consulted: the walk ends at a zero name RVA, or fails once
        // an entry lies beyond the file.
        for (std::uint64_t entry = *table;; entry += entry_bytes) {
            const auto name_rva = read_at<DWORD>(file, entry + name_field_offset);
            if (!name_rva) {
                return false;
            }
            if (*name_rva == 0) {
                return true;  // the all-zero entry that ends the table
            }
            const auto name = read_name(file, *layout, *name_rva);
            if (!name) {
                return false;
            }
            names.push_back(*name);
        }
    };
    // Both tables feed the same list, so a DLL present in both appears twice and has to be
    // expected twice.
    if (!add_names(layout->imports.VirtualAddress, sizeof(IMAGE_IMPORT_DESCRIPTOR),
                   offsetof(IMAGE_IMPORT_DESCRIPTOR, Name))
        || !add_names(layout->delay_imports.VirtualAddress, sizeof(IMAGE_DELAYLOAD_DESCRIPTOR),
                      offsetof(IMAGE_DELAYLOAD_DESCRIPTOR, DllNameRVA))) {
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The header as names: the architecture (x86 for a PE32 image of machine i386, x64 for a
// PE32+ image of machine AMD64, else the machine number) and the DLL characteristics that
// matter for a DLL loaded into a host, each set one by its name.
std::optional<std::vector<std::string>> header_names(const bytes& file)
{
    const auto layout = read_pe_layout(file);
    if (!layout) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    // Machine and header format must agree: an AMD64 machine number in a PE32 image is reported as
    // "machine-34404".
    if (layout->machine == IMAGE_FILE_MACHINE_I386 && !layout->pe32_plus) {
        names.push_back("x86");
    } else if (layout->machine == IMAGE_FILE_MACHINE_AMD64 && layout->pe32_plus) {
        names.push_back("x64");
    } else {
        names.push_back("machine-" + std::to_string(layout->machine));
    }
    // Characteristics missing from this list are not reported, so they cannot make the comparison
    // fail.
    const std::pair<WORD, const char*> flags[] = {
        {IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, "DYNAMIC_BASE"},
        {IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "NX_COMPAT"},
        {IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"},
        {IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY, "FORCE_INTEGRITY"},
        {IMAGE_DLLCHARACTERISTICS_NO_SEH, "NO_SEH"},
    };
    for (const auto& [flag, name] : flags) {
        if ((layout->dll_characteristics & flag) != 0) {
            names.push_back(name);
        }
    }
    // Byte order puts capitals first, giving for example "DYNAMIC_BASE NX_COMPAT x64".
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : " ") + name;
    }
    return text.empty() ? "(none)" : text;
}

// Loading runs the DLL's attach notification, which must report success; unloading runs
// the detach notification.
bool loads_and_unloads(const std::string& path)
{
    // The DLL must have this program's own architecture, or loading fails even when its tables
    // match.
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        std::cerr << "LoadLibrary failed with error " << GetLastError() << '\n';
        return false;
    }
    return FreeLibrary(module) != 0;
}

}  // namespace

// Exits with 2 for wrong usage, 1 for an unreadable image, a mismatch or a failed load, and 0 when
// all is as expected.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Recognised only as the first argument, then removed so that the table and the path are at 0
    // and 1 either way.
    const bool load = !args.empty() && args.front() == "--load";
    if (load) {
        args.erase(args.begin());
    }
    // Giving no expected names is allowed and demands an empty table.
    if (args.size() < 2 || (args[0] != "exports" && args[0] != "imports" && args[0] != "header")) {
        std::cerr << "usage: kic_pe_tables_check [--load] exports|imports|header <dll> <expected "
                     "name>...\n";
        return 2;
    }
    const std::string& table = args[0];
    const std::string& path = args[1];
    std::ifstream stream(path, std::ios::binary);
    // A file that cannot be opened leaves this empty, so it fails at the DOS header and is
    // reported as unreadable.
    const bytes file{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    const auto names = table == "exports"   ? export_names(file)
                       : table == "imports" ? import_names(file)
                                            : header_names(file);
    if (!names) {
        std::cerr << path << ": not a readable PE image\n";
        return 1;
    }
    std::vector<std::string> expected(args.begin() + 2, args.end());
    // The readers return sorted names, so sorting here makes the order on the command line
    // irrelevant; duplicates still count.
    std::sort(expected.begin(), expected.end());
    std::cout << table << ": " << joined(*names) << '\n';
    if (*names != expected) {
        std::cerr << "expected exactly: " << joined(expected) << '\n';
        return 1;
    }
    // Comes last, so the DLL's code runs only once its table or header has matched.
    if (load && !loads_and_unloads(path)) {
        return 1;
    }
    return 0;
}
