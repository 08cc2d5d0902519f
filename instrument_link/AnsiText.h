#pragma once
// The library's texts are ANSI (Windows-1252), as its callers expect them; USB string
// descriptors arrive as UTF-16LE.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pellion::kslnk {

// The text of a string descriptor (length byte, type byte, UTF-16LE), at most MaxLength
// characters; a character outside Windows-1252 becomes "?". Trusts no length byte beyond
// the bytes that really came in.
std::string StringDescriptorToAnsi(const std::vector<std::uint8_t>& Descriptor, std::size_t MaxLength);

} // namespace pellion::kslnk
