#include "acquisition/core/data/USweepFile.h"

#include "acquisition/core/UVtTypes.h"
#include "common/UFileStreamParser.h"
#include "rtl/DelphiRtl.h"

namespace pellion {

void WriteSweepFile(const std::string& FileName, const TDoubleArray& X, const TDoubleArray& Y, std::int32_t Count) {
    if (Count < 0 || X.size() < std::size_t(Count) || Y.size() < std::size_t(Count))
        throw ERangeError();
    std::unique_ptr<TDataFileStream> file = CreateProgramFile(FileName);
    WriteInt32(std::int32_t(0), *file);
    WriteInt32(Count, *file);
    WriteDoubleArray(X.data(), Count, *file);
    WriteDoubleArray(Y.data(), Count, *file);
    file->Commit();
}

TSweepValues ReadSweepFile(const std::string& FileName) {
    std::unique_ptr<TFileStream> file = OpenProgramFile(FileName);
    return ReadSweepStream(*file);
}

// Each array is a tag, a count and 8 bytes a value: a count the rest of the file cannot hold is
// refused before anything is sized by it.
TSweepValues ReadSweepStream(TStream& Stream) {
    ReadInt32(Stream);  // reserved, written as 0
    const std::int32_t count = ReadInt32(Stream);
    const std::int64_t left = Stream.Size() - Stream.Position();
    if (count < 0 || std::int64_t(count) * 16 + 12 > left)
        throw EFileParserException("Sweep file: point count " + IntToStr(count) + " exceeds the file");
    TSweepValues values;
    ReadDoubleArray(values.X, Stream);
    ReadDoubleArray(values.Y, Stream);
    if (values.X.size() != std::size_t(count) || values.Y.size() != std::size_t(count))
        throw EFileParserException("Sweep file: the value arrays do not hold " + IntToStr(count) + " points");
    return values;
}

} // namespace pellion
