#pragma once
// Whether the dynamic loader can start a program or library as the linker laid it out. ld.so
// makes the RELRO range read-only after relocation: every page from the one holding its first
// byte up to (not including) the one holding its end must be mapped by a writable LOAD segment,
// or mprotect fails and the program never reaches main ("cannot apply additional memory
// protection after relocation"). Debian 12's mold can start RELRO a few bytes before its LOAD.
// Only 64-bit little-endian ELF is read: the build makes nothing else.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pellion::testing {

struct TElfSegment {
    std::uint32_t Type = 0;   // PT_LOAD, PT_GNU_RELRO, ...
    std::uint32_t Flags = 0;  // PF_R | PF_W | PF_X
    std::uint64_t VirtualAddress = 0;
    std::uint64_t MemorySize = 0;
};

struct TElfImage {
    bool Loadable = false;  // an executable or shared object (not a relocatable object)
    std::vector<TElfSegment> Segments;
};

// The program headers of an ELF file whose first bytes are Head (the file header and its program
// headers; the rest of the file is not needed). Nothing when Head is no ELF file at all; an
// exception (std::runtime_error) when it is one but cannot be read.
std::optional<TElfImage> ReadElfImage(std::span<const std::byte> Head);

// What keeps ld.so from applying RELRO to Image with pages of PageSize bytes, or nothing when it
// loads.
std::optional<std::string> RelroLoadFault(const TElfImage& Image, std::uint64_t PageSize);

struct TElfLoadFault {
    std::string Path;
    std::string Reason;
};

// Every executable and shared object under Root (symbolic links not followed) that would not load.
std::vector<TElfLoadFault> CheckElfLoadsUnder(const std::string& Root, std::uint64_t PageSize);

} // namespace pellion::testing
