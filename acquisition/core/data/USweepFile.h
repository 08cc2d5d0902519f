#pragma once
// Sweep files (".swp"): the X and Y values of the service window's "MaxMin" sweep line after
// the program's file header, a 32-bit zero and the 32-bit point count, each array tagged.
// Not synchronised: one thread reads or writes a given file.

#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <string>

namespace pellion {

struct TSweepValues {
    TDoubleArray X;
    TDoubleArray Y;
};

// The open and save dialogs' filter and extension.
inline constexpr const char* SweepFileFilter = "Sweep files (*.swp)|*.swp";
inline constexpr const char* SweepFileExt = "swp";

// The first Count values of X and Y (both must hold them, ERangeError otherwise); the previous
// file stays as it was until the new one is whole.
void WriteSweepFile(const std::string& FileName, const TDoubleArray& X, const TDoubleArray& Y, std::int32_t Count);
// Raises on a bad header, a count beyond what the file holds, or arrays that disagree with the
// count; nothing is returned then.
TSweepValues ReadSweepFile(const std::string& FileName);
// The same from a stream positioned after the file header.
TSweepValues ReadSweepStream(TStream& Stream);

} // namespace pellion
