/*
 * Reads the program headers of 64-bit little-endian ELF files and checks that each GNU_RELRO
 * range, rounded to pages as the loader rounds it, lies on pages mapped by writable LOAD segments.
 * ReadElfImage turns a file's first bytes into a segment list, RelroLoadFault walks each RELRO
 * range from one writable mapping to the next, and CheckElfLoadsUnder applies both to every
 * regular file under a directory. Bad files add a fault and the walk goes on; malformed headers
 * surface as std::runtime_error and become that file's fault.
 */
#include "testing/ElfLoadLayout.h"

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace pellion::testing {

namespace {

template <typename T>
T At(std::span<const std::byte> Bytes, std::uint64_t Offset) {
    // Written as a subtraction so a huge Offset cannot wrap Offset + sizeof(T): 100 bytes, Offset
    // 90 and a 56-byte T give 10 < 56 and throw. memcpy is used because Offset need not be
    // aligned.
    if (Offset > Bytes.size() || Bytes.size() - Offset < sizeof(T))
        throw std::runtime_error("the program headers run past the bytes read");
    T Value;
    std::memcpy(&Value, Bytes.data() + Offset, sizeof Value);
    return Value;
}

std::string Hex(std::uint64_t Value) {
    std::ostringstream Text;
    // For example 4096 gives "0x1000".
    Text << "0x" << std::hex << Value;
    return Text.str();
}

// The end of the writable mapping that holds the page at Page (past its last byte), or nothing
// when no writable LOAD segment maps that page.
std::optional<std::uint64_t> WritableMappingEnd(const TElfImage& Image, std::uint64_t Page, std::uint64_t PageSize) {
    // Of the writable LOAD segments covering Page, the one reaching furthest wins, letting the
    // caller skip as far as overlapping segments allow.
    std::optional<std::uint64_t> Furthest;
    for (const TElfSegment& Segment : Image.Segments) {
        if (Segment.Type != PT_LOAD || (Segment.Flags & PF_W) == 0)
            continue;
        // Only the start is rounded down: a segment at 0x2010 of 0x100 bytes with 4096-byte pages
        // covers 0x2000 to 0x2110, so page 0x2000 counts and 0x3000 does not.
        const std::uint64_t First = Segment.VirtualAddress / PageSize * PageSize;
        // Saturates at UINT64_MAX rather than wrapping when the segment runs past the address
        // space.
        const std::uint64_t End = Segment.MemorySize > UINT64_MAX - Segment.VirtualAddress
                                      ? UINT64_MAX
                                      : Segment.VirtualAddress + Segment.MemorySize;
        if (Page >= First && Page < End && (!Furthest || End > *Furthest))
            Furthest = End;
    }
    return Furthest;
}

// The largest head a file's program headers need; ELF puts them right after the file header.
constexpr std::size_t HeadBytes = 64 * 1024;

} // namespace

std::optional<TElfImage> ReadElfImage(std::span<const std::byte> Head) {
    // Too short for the magic, or without it: not ELF, so nothing rather than an error.
    if (Head.size() < SELFMAG || std::memcmp(Head.data(), ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    const auto Header = At<Elf64_Ehdr>(Head, 0);
    if (Header.e_ident[EI_CLASS] != ELFCLASS64 || Header.e_ident[EI_DATA] != ELFDATA2LSB)
        throw std::runtime_error("not a 64-bit little-endian ELF file");
    TElfImage Image;
    // Other file types give an image with no segments, which callers skip.
    Image.Loadable = Header.e_type == ET_EXEC || Header.e_type == ET_DYN;
    if (!Image.Loadable)
        return Image;
    // Any other entry size would read each Elf64_Phdr across entry boundaries.
    if (Header.e_phentsize != sizeof(Elf64_Phdr))
        throw std::runtime_error("program header entries of " + std::to_string(Header.e_phentsize) + " bytes");
    for (std::uint64_t Index = 0; Index < Header.e_phnum; ++Index) {
        const auto Entry = At<Elf64_Phdr>(Head, Header.e_phoff + Index * sizeof(Elf64_Phdr));
        Image.Segments.push_back({Entry.p_type, Entry.p_flags, Entry.p_vaddr, Entry.p_memsz});
    }
    return Image;
}

std::optional<std::string> RelroLoadFault(const TElfImage& Image, std::uint64_t PageSize) {
    // Zero would divide by zero in the rounding below.
    if (PageSize == 0)
        throw std::invalid_argument("a page size of 0");
    for (const TElfSegment& Relro : Image.Segments) {
        if (Relro.Type != PT_GNU_RELRO)
            continue;
        // Checked before the end is computed, so VirtualAddress + MemorySize below cannot wrap.
        if (Relro.MemorySize > UINT64_MAX - Relro.VirtualAddress)
            return "RELRO at " + Hex(Relro.VirtualAddress) + " runs past the address space";
        // ld.so's own rounding: both ends down to a page.
        const std::uint64_t First = Relro.VirtualAddress / PageSize * PageSize;
        // With 0x1000 pages, RELRO at 0x1ff0 of 0x2020 bytes gives First 0x1000 and End 0x4000, so
        // pages 0x1000, 0x2000 and 0x3000 must be mapped; a range inside one page gives First ==
        // End and checks nothing.
        const std::uint64_t End = (Relro.VirtualAddress + Relro.MemorySize) / PageSize * PageSize;
        // From mapping to mapping rather than page by page: a RELRO range may be huge in a
        // damaged file.
        for (std::uint64_t Page = First; Page < End;) {
            const std::optional<std::uint64_t> MappedTo = WritableMappingEnd(Image, Page, PageSize);
            if (!MappedTo)
                return "RELRO " + Hex(Relro.VirtualAddress) + "+" + Hex(Relro.MemorySize) + " covers page " +
                       Hex(Page) + ", which no writable LOAD segment maps";
            // Done once the mapping reaches into the last page to check; End exceeds First here,
            // so End - PageSize cannot underflow.
            if (*MappedTo > End - PageSize)
                break;
            // Resume at the first page boundary at or past the mapping's end (0x2110 gives
            // 0x3000); the mapping ends past Page, so the walk always advances.
            Page = (*MappedTo + PageSize - 1) / PageSize * PageSize;
        }
    }
    return std::nullopt;
}

std::vector<TElfLoadFault> CheckElfLoadsUnder(const std::string& Root, std::uint64_t PageSize) {
    std::vector<TElfLoadFault> Faults;
    std::error_code Error;
    // Error is shared with the entry queries below, so a failed query ends the walk too, and it is
    // reported once against Root after the faults found so far.
    for (auto It = std::filesystem::recursive_directory_iterator(Root, Error);
         !Error && It != std::filesystem::recursive_directory_iterator(); It.increment(Error)) {
        // is_regular_file follows links, so the is_symlink test keeps linked files from being
        // checked.
        if (!It->is_regular_file(Error) || It->is_symlink(Error))
            continue;
        const std::string Path = It->path().string();
        std::ifstream File(Path, std::ios::binary);
        std::vector<std::byte> Head(HeadBytes);
        File.read(reinterpret_cast<char*>(Head.data()), static_cast<std::streamsize>(Head.size()));
        // A file shorter than HeadBytes keeps only what was read; an unreadable one leaves an
        // empty head, which ReadElfImage takes as not ELF.
        Head.resize(static_cast<std::size_t>(File.gcount()));
        try {
            const std::optional<TElfImage> Image = ReadElfImage(Head);
            if (!Image || !Image->Loadable)
                continue;
            if (std::optional<std::string> Fault = RelroLoadFault(*Image, PageSize))
                Faults.push_back({Path, *Fault});
        } catch (const std::runtime_error& Failure) {
            Faults.push_back({Path, Failure.what()});
        }
    }
    if (Error)
        Faults.push_back({Root, "cannot be walked: " + Error.message()});
    return Faults;
}

} // namespace pellion::testing
