#pragma once
// Tells a data file of ours from anything else before it is opened: the data-window list asks
// it for every file it is handed. Only the extension and the first bytes are looked at.
// Thread-safe: reads the file and keeps nothing.

#include <cstdint>
#include <string>

namespace pellion {

inline constexpr std::int32_t dfkOlderDataFile = 1;    // "Pellion data file" in the first bytes
inline constexpr std::int32_t dfkCurrentDataFile = 2;  // the program's file header
inline constexpr std::int32_t dfkNotADataFile = 255;

// dfkNotADataFile for an extension other than ".pld" or ".plvd" (any case) without opening the
// file, and for anything but a regular file that can be read as far as the header and its file
// id; otherwise dfkCurrentDataFile or dfkOlderDataFile by those bytes.
std::int32_t ProbeDataFileKind(const std::string& FileName);

} // namespace pellion
