/*
 * Checks the RELRO layout judge on hand-built ELF heads and on the build's own output. ElfHead
 * writes a 64-bit little-endian file header followed at once by the program headers of a TSegment
 * list. ReadElfImage parses those bytes and RelroLoadFault judges them against a page size.
 * CheckElfLoadsUnder walks a folder and returns one TElfLoadFault for each file it reports.
 */
#include "testing/ElfLoadLayout.h"

#include "testing/TempHome.h"
#include "testing/TestPaths.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace pellion::testing;

namespace {

// The page size the table cases are judged with; the whole-build test asks sysconf instead.
constexpr std::uint64_t Page = 4096;

struct TSegment {
    std::uint32_t Type;
    std::uint32_t Flags;
    std::uint64_t Address;
    std::uint64_t Size;
};

// The head of an ELF file of Type with these program headers, as a linker writes it.
std::vector<std::byte> ElfHead(std::uint16_t Type, const std::vector<TSegment>& Segments) {
    Elf64_Ehdr Header{};
    std::memcpy(Header.e_ident, ELFMAG, SELFMAG);
    Header.e_ident[EI_CLASS] = ELFCLASS64;
    Header.e_ident[EI_DATA] = ELFDATA2LSB;
    Header.e_ident[EI_VERSION] = EV_CURRENT;
    Header.e_type = Type;
    Header.e_machine = EM_X86_64;
    // Program headers start right after the 64-byte file header, so a head of four segments is 64
    // + 4 * 56 = 288 bytes.
    Header.e_phoff = sizeof Header;
    Header.e_phentsize = sizeof(Elf64_Phdr);
    Header.e_phnum = static_cast<std::uint16_t>(Segments.size());
    std::vector<std::byte> Bytes(sizeof Header + Segments.size() * sizeof(Elf64_Phdr));
    std::memcpy(Bytes.data(), &Header, sizeof Header);
    for (std::size_t Index = 0; Index < Segments.size(); ++Index) {
        Elf64_Phdr Entry{};
        Entry.p_type = Segments[Index].Type;
        Entry.p_flags = Segments[Index].Flags;
        Entry.p_vaddr = Segments[Index].Address;
        Entry.p_memsz = Segments[Index].Size;
        Entry.p_filesz = Segments[Index].Size;
        std::memcpy(Bytes.data() + sizeof Header + Index * sizeof Entry, &Entry, sizeof Entry);
    }
    return Bytes;
}

// The layout Debian 12's mold gave a test program: a 4-byte .tbss put RELRO 4 bytes before the
// writable LOAD, on a page nothing maps.
const std::vector<TSegment> MoldLayout = {
    {PT_LOAD, PF_R, 0x0, 0x60000},
    {PT_LOAD, PF_R | PF_X, 0x60000, 0x100f00},
    {PT_LOAD, PF_R | PF_W, 0x162000, 0x8000},
    {PT_GNU_RELRO, PF_R, 0x161ffc, 0x5004},
};

struct TLayoutCase {
    const char* Name;
    std::vector<TSegment> Segments;
    bool Loads;
};

// In mold's layout the text LOAD ends at 0x60000 + 0x100f00 = 0x160f00 and the writable LOAD
// starts at 0x162000, so RELRO's first page, 0x161000, is mapped by neither. In 'RELRO inside one
// page', the start 0x1800 and the end 0x1900 both round down to 0x1000, which leaves an empty
// range.
const TLayoutCase LayoutCases[] = {
    {"mold's RELRO a page before its LOAD", MoldLayout, false},
    // lld's layout of the same program: RELRO is its own LOAD, and its size rounded up to the
    // page past that LOAD's end is cut off by ld.so's rounding down.
    {"lld's separate RELRO LOAD",
     {{PT_LOAD, PF_R, 0x0, 0x54179c},
      {PT_LOAD, PF_R | PF_X, 0x5427a0, 0x487160},
      {PT_LOAD, PF_R | PF_W, 0x9ca900, 0x026c78},
      {PT_LOAD, PF_R | PF_W, 0x9f2580, 0x00c428},
      {PT_GNU_RELRO, PF_R, 0x9ca900, 0x027700}},
     true},
    {"ld.bfd's RELRO at the start of the data LOAD",
     {{PT_LOAD, PF_R | PF_X, 0x0, 0x9c18e6}, {PT_LOAD, PF_R | PF_W, 0x9c2338, 0x033090},
      {PT_GNU_RELRO, PF_R, 0x9c2338, 0x026cc8}},
     true},
    {"RELRO on a page of the text LOAD",
     {{PT_LOAD, PF_R | PF_X, 0x0, 0x161800}, {PT_LOAD, PF_R | PF_W, 0x162000, 0x8000},
      {PT_GNU_RELRO, PF_R, 0x161ffc, 0x5004}},
     false},
    {"RELRO past the end of the data LOAD",
     {{PT_LOAD, PF_R | PF_W, 0x1000, 0x2000}, {PT_GNU_RELRO, PF_R, 0x1000, 0x4000}},
     false},
    {"RELRO inside one page: nothing to protect",
     {{PT_LOAD, PF_R | PF_X, 0x0, 0x1000}, {PT_GNU_RELRO, PF_R, 0x1800, 0x100}},
     true},
    {"no RELRO", {{PT_LOAD, PF_R | PF_X, 0x0, 0x1000}}, true},
};

class ElfLoadLayout : public ::testing::TestWithParam<TLayoutCase> {};

} // namespace

// Each case is read as a shared object (ET_DYN); the head must parse as loadable before its layout
// is judged, and an empty optional from RelroLoadFault means it loads.
TEST_P(ElfLoadLayout, JudgesTheLayoutAsLdSoDoes) {
    const TLayoutCase& Case = GetParam();
    const std::optional<TElfImage> Image = ReadElfImage(ElfHead(ET_DYN, Case.Segments));
    ASSERT_TRUE(Image && Image->Loadable);
    const std::optional<std::string> Fault = RelroLoadFault(*Image, Page);
    EXPECT_EQ(!Fault, Case.Loads) << Case.Name << ": " << Fault.value_or("loads");
}

INSTANTIATE_TEST_SUITE_P(Layouts, ElfLoadLayout, ::testing::ValuesIn(LayoutCases));

// The relocatable object with mold's layout passes, and so do the three-byte text file and the lld
// library; the cut head is reported along with the bad program.
TEST(ElfLoadLayoutFile, NamesTheFaultyFileOfATreeAndPassesTheRest) {
    TTempFolder Tree;
    const auto Write = [&](const std::string& Name, const std::vector<std::byte>& Bytes) {
        std::ofstream(Tree.Path(Name), std::ios::binary)
            .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    };
    Write("bad_program", ElfHead(ET_EXEC, MoldLayout));
    Write("object.o", ElfHead(ET_REL, MoldLayout));  // not loaded by anyone
    Write("good.so", ElfHead(ET_DYN, LayoutCases[1].Segments));
    Write("notes.txt", {std::byte{'E'}, std::byte{'L'}, std::byte{'F'}});
    // MoldLayout's head is 288 bytes; keeping 100 leaves the 64-byte file header and 36 bytes of
    // the first 56-byte program header.
    std::vector<std::byte> Torn = ElfHead(ET_DYN, MoldLayout);
    Torn.resize(100);  // the file header whole, the program headers cut
    Write("torn.so", Torn);

    const std::vector<TElfLoadFault> Faults = CheckElfLoadsUnder(Tree.Root(), Page);
    ASSERT_EQ(Faults.size(), 2u);
    std::vector<std::string> Names;
    for (const TElfLoadFault& Fault : Faults)
        Names.push_back(std::filesystem::path(Fault.Path).filename().string());
    // Sorted so the comparison does not depend on the order in which the walk met the files.
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, (std::vector<std::string>{"bad_program", "torn.so"}));
}

// Every program and library this build linked, tests and shipped programs alike.
TEST(ElfLoadLayoutFile, EveryProgramAndLibraryOfTheBuildLoads) {
    // Judged with the machine's real page size rather than Page; each fault is its own failure
    // naming the file and the reason.
    for (const TElfLoadFault& Fault :
         CheckElfLoadsUnder(TestPath("BuildDir"), static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE))))
        ADD_FAILURE() << Fault.Path << ": " << Fault.Reason;
}
