#pragma once
// The tagged binary stream that every file of our own is written in: a file header, then blocks
// of a block header and values. Little-endian and packed; each value is written on its own,
// never by copying a record. Text is UTF-8 in memory; single-byte text in the files is the
// ANSI code page (Windows-1252), wide text UTF-16LE.
// Not thread-safe: the stream passed in belongs to the calling thread.

#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pellion {

// A structural mismatch in a stream: wrong block id or tag, unknown version, bad count.
class EFileParserException : public Exception {
public:
    using Exception::Exception;
};

// ---- Files

// How a file that CreateDataFile makes reaches its name.
enum class TFileSaveMode {
    // Written to a temporary file beside the target; only Commit() puts it in the target's
    // place, so a save that fails half-way leaves the previous file as it was.
    fsmReplaceOnCommit,
    // Created under its own name at once and grown in place (backups, logs): a crash leaves
    // what was flushed on the disk.
    fsmGrowInPlace,
};

// A file being saved. Commit() must end every successful save: it flushes, syncs, closes
// (all checked) and, for fsmReplaceOnCommit, renames the temporary file over the target.
// Destroyed without Commit() (an exception, a forgotten commit), a replacing save removes its
// temporary file and leaves the target untouched; a growing file keeps what was written.
class TDataFileStream : public TFileStream {
public:
    TDataFileStream(int Handle, std::string TargetName, std::string TempName, TFileSaveMode Mode);
    ~TDataFileStream() override;

    void Commit();
    bool Committed() const { return FCommitted; }
    TFileSaveMode Mode() const { return FMode; }
    const std::string& TargetName() const { return FTargetName; }
    void Close() override;  // the same as Commit()

private:
    std::string FTargetName;
    std::string FTempName;  // empty for fsmGrowInPlace
    TFileSaveMode FMode;
    bool FCommitted = false;
};

// A name without a folder goes to the user application-data folder; missing folders are made.
[[nodiscard]] std::unique_ptr<TDataFileStream> CreateDataFile(const std::string& FileName,
                                                              TFileSaveMode Mode = TFileSaveMode::fsmReplaceOnCommit);
void WriteFileHeader(std::string_view Magic, std::int32_t FileID, TStream& Stream);
[[nodiscard]] std::unique_ptr<TDataFileStream> CreateHeaderedFile(const std::string& FileName, std::string_view Magic,
                                                                  std::int32_t FileID,
                                                                  TFileSaveMode Mode = TFileSaveMode::fsmReplaceOnCommit);
// Others may read but not write while it is open.
std::unique_ptr<TFileStream> OpenFileForRead(const std::string& FileName);
// Checks the magic text byte for byte, then the file id, from the stream's position; FileName
// only names the file in the messages.
void ReadFileHeader(TStream& Stream, const std::string& FileName, std::string_view Magic, std::int32_t FileID);
// The same check on an opened file; positioned after the header.
std::unique_ptr<TFileStream> OpenHeaderedFile(const std::string& FileName, std::string_view Magic, std::int32_t FileID);
// An existing file, read and write, not shared, positioned at its end. Append each record
// whole (gather it in a TMemoryStream, write it in one call) and FlushBuffers() after it.
std::unique_ptr<TFileStream> OpenFileForAppend(const std::string& FileName);

// ---- Block headers

void WriteBlockHeader(std::int16_t BID, std::uint16_t Version, TStream& Stream);
void ReadExpectedBID(std::int16_t BID, TStream& Stream);
std::uint16_t ReadBlockVersion(std::uint16_t MaxVersion, TStream& Stream);
std::uint16_t ReadBlockHeader(std::int16_t BID, std::uint16_t MaxVersion, TStream& Stream);
// Where a block of BID with a version up to MaxVersion may begin at or after From: the first
// place whose four bytes read as such a header (a cheap look; only a parse tells whether a
// block really begins there). Stream.Size() when there is none; the position is left anywhere.
// Readers find the next whole record behind a damaged stretch with it.
std::int64_t FindBlockHeader(TStream& Stream, std::int64_t From, std::int16_t BID, std::uint16_t MaxVersion);

// The same look for one header after another: it keeps the chunk it read, so that going
// through a whole stream reads each byte once, whatever the caller reads in between.
class TBlockHeaderScan {
public:
    TBlockHeaderScan(TStream& Stream, std::int16_t BID, std::uint16_t MaxVersion);
    // As FindBlockHeader.
    std::int64_t Next(std::int64_t From);

private:
    TStream& FStream;
    std::uint8_t FLow, FHigh;
    std::uint16_t FMaxVersion;
    std::vector<std::uint8_t> FChunk;  // the stream's bytes from FChunkStart on
    std::int64_t FChunkStart = 0;
};

// ---- Untagged values

void WriteByte(std::uint8_t Value, TStream& Stream);
void WriteBool(bool Value, TStream& Stream);  // one byte, 0 or 1
void WriteInt16(std::int16_t Value, TStream& Stream);
void WriteInt16(std::uint16_t Value, TStream& Stream);
void WriteInt32(std::int32_t Value, TStream& Stream);
void WriteInt32(std::uint32_t Value, TStream& Stream);
void WriteInt64(const std::int64_t& Value, TStream& Stream);
void WriteInt64(const std::uint64_t& Value, TStream& Stream);
void WriteDouble(double Value, TStream& Stream);
void WriteExtended(double Value, TStream& Stream);  // exact: every double is an Extended
void WriteSizedBuffer(const void* Buffer, std::int32_t Count, TStream& Stream);

std::uint8_t ReadByte(TStream& Stream);
bool ReadBool(TStream& Stream);  // any byte but 0 is true
std::int16_t ReadInt16(TStream& Stream);
std::uint16_t ReadUInt16(TStream& Stream);
std::int32_t ReadInt32(TStream& Stream);
std::uint32_t ReadUInt32(TStream& Stream);
std::int64_t ReadInt64(TStream& Stream);
double ReadDouble(TStream& Stream);
// Rounded to the nearest double (ties to even); too large gives infinity, too small a
// denormal or zero; NaN stays NaN. Encodings the x87 refuses (an exponent without the integer
// bit: unnormals, pseudo-infinities, pseudo-NaNs) read as its default NaN, as it loads them.
double ReadExtended(TStream& Stream);

void ReadByte(std::uint8_t& Value, TStream& Stream);
void ReadBool(bool& Value, TStream& Stream);
void ReadInt16(std::int16_t& Value, TStream& Stream);
void ReadInt16(std::uint16_t& Value, TStream& Stream);
void ReadInt32(std::int32_t& Value, TStream& Stream);
void ReadInt32(std::uint32_t& Value, TStream& Stream);
void ReadInt64(std::int64_t& Value, TStream& Stream);
void ReadInt64(std::uint64_t& Value, TStream& Stream);
void ReadDouble(double& Value, TStream& Stream);
void ReadExtended(double& Value, TStream& Stream);

// Reads min(stored count, BufferSize) bytes and moves past the rest; bytes of the buffer
// beyond the stored count keep their content.
void ReadSizedBuffer(void* Buffer, std::int32_t BufferSize, TStream& Stream);

// The 10-byte x87 form of a double and back (exposed for the tests and the fuzz target).
void DoubleToExtendedBytes(double Value, std::uint8_t (&Bytes)[10]);
double ExtendedBytesToDouble(const std::uint8_t (&Bytes)[10]);

// ---- Tagged values
// Readers with CheckTag first read the tag and raise the expected-id message when it differs;
// without, the value is read as if its tag had been read already.

constexpr std::int16_t tagAnsiStr = 10;
constexpr std::int16_t tagWideStr = 10;
constexpr std::int16_t tagUnicodeStr = 110;
constexpr std::int16_t tagDoubleArray = 11;
constexpr std::int16_t tagBoolArray = 12;
constexpr std::int16_t tagByteBlock = 13;
constexpr std::int16_t tagStrings = 112;
constexpr std::int16_t tagSettings = 20;

void WriteAnsiStr(std::string_view Text, TStream& Stream);
std::string ReadAnsiStr(TStream& Stream, bool CheckTag = true);
// In memory both are UTF-8: the two names are kept for the formats that say which one they read.
std::string ReadAnsiStrAsString(TStream& Stream, bool CheckTag = true);
void WriteWideStr(std::string_view Text, TStream& Stream);
std::string ReadWideStr(TStream& Stream, bool CheckTag = true);       // byte count; odd counts are refused
std::string ReadUnicodeStr(TStream& Stream, bool CheckTag = true);    // tag 110, character count
// Tag 10 single-byte form or tag 110 UTF-16 form; the latter passes through the code page, so
// characters outside it become "?". Any other tag raises EFileParserException.
std::string ReadAnsiStrAnyTag(TStream& Stream, bool CheckTag = true);
void SkipStringBlock(TStream& Stream, bool CheckTag = true);

void WriteDoubleArray(const TDoubleArray& Values, TStream& Stream);
void WriteDoubleArray(const TDoubleArray& Values, std::int32_t Count, TStream& Stream);
void WriteDoubleArray(const TDoubleArray& Values, std::int32_t FromIndex, std::int32_t ToIndex, TStream& Stream);
void WriteDoubleArray(const double* Values, std::int64_t Count, TStream& Stream);
// The same array in pieces: its head for Count values, then the values in as many calls as
// suit the writer (together exactly Count), which gives the bytes WriteDoubleArray gives.
void WriteDoubleArrayHead(std::int64_t Count, TStream& Stream);
void WriteDoubleValues(const double* Values, std::int64_t Count, TStream& Stream);
// Lengthens Values to Offset + count when shorter (new elements zero), never shortens it.
void ReadDoubleArray(TDoubleArray& Values, TStream& Stream, bool CheckTag = true);
void ReadDoubleArray(TDoubleArray& Values, std::int32_t Offset, TStream& Stream, bool CheckTag = true);

void WriteBoolArray(const TBoolArray& Values, std::int32_t FromIndex, std::int32_t ToIndex, TStream& Stream);
void WriteBoolArray(const TBoolArray& Values, TStream& Stream);
void ReadBoolArray(TBoolArray& Values, TStream& Stream);

// Bytes of the text's single-byte form.
void WriteByteBlock(std::string_view Text, TStream& Stream);
void WriteByteBlock(std::string_view Text, std::int32_t FromIndex, std::int32_t ToIndex, TStream& Stream);

// Lines each followed by CR LF; reading replaces List's lines, except that an empty block
// leaves List as it was.
void WriteStrings(const TStringArray& List, TStream& Stream);
void ReadStrings(TStringArray& List, TStream& Stream);

} // namespace pellion
