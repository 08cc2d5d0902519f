/*
 * Serialises values as little-endian binary, either bare or in tagged blocks (an int16 tag, a
 * count, then the payload), and creates, opens and commits the data files holding them. A
 * TDataFileStream either writes at the target itself or writes a temporary file beside it and
 * renames that over the target on Commit. Readers check each count against the bytes the stream
 * has left before sizing anything. Doubles also convert to and from the 10-byte x87 Extended
 * layout. TBlockHeaderScan finds the next block header by byte search on its BID and version.
 */
#include "common/UFileStreamParser.h"

#include "platform/AtomicFile.h"

#include "common/UCmnFileUtils.h"
#include "platform/AnsiCodePage.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pellion {

namespace {

namespace fs = std::filesystem;

// On little-endian hosts, arrays of doubles and UTF-16 units are copied as memory; otherwise each
// value goes through PutLE/GetLE.
constexpr bool LittleEndianHost = std::endian::native == std::endian::little;

template <typename T>
void PutLE(T Value, TStream& Stream) {
    // The least significant byte goes first whatever the host order; for example, 0x1234 is
    // written as 34 12.
    std::uint8_t bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = std::uint8_t(Value >> (8 * i));
    Stream.WriteBuffer(bytes, sizeof(T));
}

template <typename T>
T GetLE(TStream& Stream) {
    std::uint8_t bytes[sizeof(T)];
    Stream.ReadBuffer(bytes, sizeof(T));
    // Reassembles the bytes least significant first; the signed readers cast the unsigned result.
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= T(bytes[i]) << (8 * i);
    return value;
}

// Shows a tag as unsigned, so a tag of -1 appears as "65535".
std::string UnsignedText(std::int16_t Value) { return std::to_string(std::uint16_t(Value)); }

[[noreturn]] void RaiseUnexpectedStringTag(std::int16_t Tag) {
    throw EFileParserException("Expected \"10\" or \"110\" but read \"" + UnsignedText(Tag) + "\" when parsing stream");
}

// Every count read from a stream is checked against what the stream still holds before it
// sizes anything: a corrupt count must fail as a short read, not as a huge allocation.
std::int64_t CheckedByteCount(std::int64_t Count, std::int64_t ElementSize, TStream& Stream) {
    // A negative count is a format error.
    if (Count < 0)
        throw EFileParserException("Invalid count \"" + std::to_string(Count) + "\" when parsing stream");
    // Dividing BytesLeft, rather than multiplying Count, cannot overflow. For example, a count of
    // 1000 doubles with 4000 bytes left raises EReadError.
    if (Count > Stream.BytesLeft() / ElementSize)
        throw EReadError();
    return Count * ElementSize;
}

// Returns the element count, with the stream positioned just after the count field.
std::int32_t ReadCount(std::int64_t ElementSize, TStream& Stream) {
    std::int32_t count = ReadInt32(Stream);
    CheckedByteCount(count, ElementSize, Stream);
    return count;
}

// The count fields written with it are int32, so a larger size cannot be recorded.
std::int32_t CheckedInt32Count(std::int64_t Count) {
    if (Count > std::numeric_limits<std::int32_t>::max())
        throw EIntOverflow();
    return std::int32_t(Count);
}

// Count of FromIndex..ToIndex; an empty source gives 0 whatever the indices.
std::int32_t SliceCount(std::int64_t Size, std::int32_t FromIndex, std::int32_t ToIndex) {
    // ToIndex = FromIndex − 1 is an empty slice. With Size 10, 3..5 gives 3 and 3..2 gives 0,
    // while 0..10 raises ERangeError.
    if (Size == 0)
        return 0;
    if (FromIndex < 0 || FromIndex >= Size || ToIndex >= Size || ToIndex < FromIndex - 1)
        throw ERangeError();
    return ToIndex - FromIndex + 1;
}

void CheckTagIf(bool CheckTag, std::int16_t Tag, TStream& Stream) {
    if (CheckTag)
        ReadExpectedBID(Tag, Stream);
}

void WriteRawBytes(std::string_view Bytes, TStream& Stream) {
    Stream.WriteBuffer(Bytes.data(), std::int64_t(Bytes.size()));
}

std::string ReadRawBytes(std::int64_t Count, TStream& Stream) {
    // Callers pass a count already checked by ReadCount or CheckedByteCount, or the length of a
    // magic string.
    std::string bytes(std::size_t(Count), '\0');
    Stream.ReadBuffer(bytes.data(), Count);
    return bytes;
}

void WriteUtf16Units(const std::u16string& Units, TStream& Stream) {
    if constexpr (LittleEndianHost) {
        // The byte count is twice the unit count.
        Stream.WriteBuffer(Units.data(), std::int64_t(Units.size()) * 2);
    } else {
        for (char16_t u : Units)
            PutLE<std::uint16_t>(u, Stream);
    }
}

// Units counts 16-bit units, not bytes; the text is converted to UTF-8 after the read.
std::string ReadUtf16Units(std::int64_t Units, TStream& Stream) {
    std::u16string text(std::size_t(Units), u'\0');
    if constexpr (LittleEndianHost) {
        Stream.ReadBuffer(text.data(), Units * 2);
    } else {
        for (char16_t& u : text)
            u = GetLE<std::uint16_t>(Stream);
    }
    return Utf16ToUtf8(text);
}

// ---- Data file placement and safe replacement

std::string ResolveDataFileName(const std::string& FileName) {
    // A name without a slash is appended to the folder GetUserAppDataFolder returns. Any name
    // containing a slash is used as given, relative or absolute.
    if (FileName.find('/') == std::string::npos)
        return GetUserAppDataFolder(std::string(), true) + FileName;
    return FileName;
}

[[noreturn]] void RaiseCannotReplace(const std::string& FileName, int Code) {
    throw Exception("Could not delete existing file (" + FileName + ") in order to create a new one. " +
                    std::strerror(Code) + ". Please delete it manually and try again.");
}

[[noreturn]] void RaiseCreateError(const std::string& FileName, int Code) {
    throw EFCreateError("Cannot create file \"" + FileName + "\". " + std::strerror(Code));
}

void EnsureFolder(const std::string& FileName) {
    // Creates every missing folder on the path; a bare name has no parent and needs none.
    fs::path folder = fs::path(FileName).parent_path();
    if (folder.empty())
        return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        RaiseCreateError(FileName, ec.value());
}

// ---- Extended (x87 80-bit) conversion

constexpr std::uint64_t Mantissa52Mask = (std::uint64_t(1) << 52) - 1;
constexpr std::uint64_t IntegerBit = std::uint64_t(1) << 63;

struct TExtendedParts {
    bool Negative;
    std::uint16_t Exponent;  // biased by 16383
    std::uint64_t Significand;
};

TExtendedParts SplitDouble(double Value) {
    // IEEE double: sign in bit 63, an 11-bit exponent biased by 1023, and a 52-bit mantissa.
    std::uint64_t bits = std::bit_cast<std::uint64_t>(Value);
    bool negative = (bits >> 63) != 0;
    int exponent = int((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & Mantissa52Mask;
    if (exponent == 0x7FF)  // infinity or NaN: the payload keeps its place below the integer bit
        return {negative, 0x7FFF, IntegerBit | (mantissa << 11)};
    if (exponent == 0 && mantissa == 0)
        return {negative, 0, 0};
    if (exponent == 0) {  // a denormal double is a normal Extended
        // For example, the smallest denormal (mantissa 1) gives top 0, exponent −1074+16383 =
        // 15309 and significand 2^63, that is 2^63·2^(15309−16383−63) = 2^−1074.
        int top = 63 - std::countl_zero(mantissa);
        return {negative, std::uint16_t(top - 1074 + 16383), mantissa << (63 - top)};
    }
    // For example, 1.0 (exponent 1023) becomes exponent 16383 with only the integer bit set.
    return {negative, std::uint16_t(exponent - 1023 + 16383), IntegerBit | (mantissa << 11)};
}

double JoinBits(bool Negative, std::uint64_t Magnitude) {
    // Magnitude carries the exponent and mantissa bits; the sign is ORed into bit 63.
    return std::bit_cast<double>(Magnitude | (Negative ? std::uint64_t(1) << 63 : 0));
}

// Shifts right by Shift (1..64) rounding to nearest, ties to even.
std::uint64_t ShiftRoundEven(std::uint64_t Value, int Shift) {
    // Beyond 64 bits of shift, even the largest value is below half a unit, so it rounds to 0.
    if (Shift >= 65)
        return 0;
    // Shifting a 64-bit value by 64 is undefined in C++, so that case is handled apart.
    std::uint64_t kept = Shift == 64 ? 0 : Value >> Shift;
    std::uint64_t rest = Shift == 64 ? Value : Value & ((std::uint64_t(1) << Shift) - 1);
    std::uint64_t half = std::uint64_t(1) << (Shift - 1);
    // With Shift 2: 1011 gives 10 plus rest 11 > 10, so 11. 0110 gives kept 1, rest equal to half
    // and kept odd, so 10. 1010 gives kept 10, rest equal to half and kept even, so it stays 10.
    if (rest > half || (rest == half && (kept & 1) != 0))
        ++kept;
    return kept;
}

// What the x87 loads for an encoding its own stores never make: negative, quiet, no payload.
constexpr std::uint64_t DefaultNaNBits = 0xFFF8000000000000ULL;

double JoinExtended(const TExtendedParts& P) {
    constexpr std::uint64_t Infinity = std::uint64_t(0x7FF) << 52;
    // An exponent without the integer bit (unnormal, pseudo-infinity, pseudo-NaN) is an invalid
    // operand to the x87, which loads it as the default NaN; exponent 0 with the integer bit
    // (a pseudo-denormal) it takes as a number, and so do we below.
    if (P.Exponent != 0 && (P.Significand & IntegerBit) == 0)
        return std::bit_cast<double>(DefaultNaNBits);
    if (P.Exponent == 0x7FFF) {
        // The integer bit is set here, so a zero fraction is infinity.
        std::uint64_t fraction = P.Significand & ~IntegerBit;
        if (fraction == 0)
            return JoinBits(P.Negative, Infinity);
        // The top 52 fraction bits become the double's payload. When only lower bits were set, bit
        // 51 is set instead, so the result stays a NaN rather than becoming infinity.
        std::uint64_t payload = (fraction >> 11) & Mantissa52Mask;
        return JoinBits(P.Negative, Infinity | (payload != 0 ? payload : std::uint64_t(1) << 51));
    }
    if (P.Significand == 0)
        return JoinBits(P.Negative, 0);
    // value = Significand * 2^(e - 63), e the unbiased exponent (denormal Extendeds use e = -16382).
    int lead = std::countl_zero(P.Significand);
    // Normalises so that bit 63 is set, lowering e by the shift. Exponent 0 counts as 1, so a
    // denormal or pseudo-denormal Extended keeps its scale.
    std::uint64_t significand = P.Significand << lead;
    int e = (P.Exponent == 0 ? 1 : int(P.Exponent)) - 16383 - lead;
    // For example, Extended 1.0 (exponent 16383, integer bit set) gives lead 0 and e = 0.
    if (e > 1023)
        return JoinBits(P.Negative, Infinity);
    if (e >= -1022) {
        // Keeps the top 53 bits. A run of 64 one-bits rounds up to 2^53, so it is halved and e
        // raised by one.
        std::uint64_t mantissa = ShiftRoundEven(significand, 11);  // 53 bits, maybe carried to 2^53
        if (mantissa >> 53) {
            mantissa >>= 1;
            ++e;
        }
        if (e > 1023)
            return JoinBits(P.Negative, Infinity);
        // The mask drops the implicit bit 52.
        return JoinBits(P.Negative, (std::uint64_t(e + 1023) << 52) | (mantissa & Mantissa52Mask));
    }
    // Denormal result; a carry into bit 52 gives the smallest normal, which the bits express alike.
    return JoinBits(P.Negative, ShiftRoundEven(significand, 11 + (-1022 - e)));
}

} // namespace

// ---- TDataFileStream

TDataFileStream::TDataFileStream(int Handle, std::string TargetName, std::string TempName, TFileSaveMode Mode)
    : TFileStream(Handle, Mode == TFileSaveMode::fsmReplaceOnCommit ? TempName : TargetName,
                  TLockKind::lkExclusive),
      FTargetName(std::move(TargetName)), FTempName(std::move(TempName)), FMode(Mode) {}

// An uncommitted replace-mode stream closes and deletes its temporary, so the target keeps its
// earlier content.
TDataFileStream::~TDataFileStream() {
    if (FCommitted || FMode == TFileSaveMode::fsmGrowInPlace)
        return;  // a growing file is flushed and closed by the base
    CloseHandleQuietly();
    ::unlink(FTempName.c_str());
}

// Closing commits, whereas destruction alone does not.
void TDataFileStream::Close() { Commit(); }

void TDataFileStream::Commit() {
    if (FCommitted)
        return;
    if (FMode == TFileSaveMode::fsmGrowInPlace) {
        // In grow mode the data already sits at the target name, so flushing and closing complete
        // it.
        Sync();
        TFileStream::Close();
        FCommitted = true;
        return;
    }
    try {
        Sync();
        struct stat st {};
        // Only a regular file at the target lends its permission bits; otherwise the temporary
        // keeps its own mode.
        if (::stat(FTargetName.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::fchmod(FileHandle(), st.st_mode & 07777);  // the saved file keeps its permissions
        TFileStream::Close();
        // rename replaces the target in one step, so a reader sees either the old file or the new
        // one.
        if (::rename(FTempName.c_str(), FTargetName.c_str()) != 0)
            RaiseCannotReplace(FTargetName, errno);
    } catch (...) {
        // On any failure the temporary is removed and the error rethrown, with FCommitted still
        // false.
        CloseHandleQuietly();
        ::unlink(FTempName.c_str());
        throw;
    }
    FCommitted = true;
    // Syncing the folder makes the renamed entry durable.
    SyncFolderOf(FTargetName);
}

// ---- Files

std::unique_ptr<TDataFileStream> CreateDataFile(const std::string& FileName, TFileSaveMode Mode) {
    std::string target = ResolveDataFileName(FileName);
    EnsureFolder(target);
    if (Mode == TFileSaveMode::fsmGrowInPlace) {
        // The existing target is deleted first; a missing one (ENOENT) is not an error. Writing
        // then happens at the target name itself, so a failed save leaves a partial file there.
        if (::unlink(target.c_str()) != 0 && errno != ENOENT)
            RaiseCannotReplace(target, errno);
        int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            RaiseCreateError(target, errno);
        return std::make_unique<TDataFileStream>(fd, target, std::string(), Mode);
    }
    std::string temp;
    // The temporary lies beside the target, so the rename in Commit stays within one folder.
    int fd = CreateTempFileBeside(target, temp);
    if (fd < 0)
        RaiseCreateError(target, errno);
    try {
        return std::make_unique<TDataFileStream>(fd, target, temp, Mode);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

// The magic bytes are written without a length, then the int32 FileID follows.
void WriteFileHeader(std::string_view Magic, std::int32_t FileID, TStream& Stream) {
    WriteRawBytes(Magic, Stream);
    WriteInt32(FileID, Stream);
}

std::unique_ptr<TDataFileStream> CreateHeaderedFile(const std::string& FileName, std::string_view Magic,
                                                    std::int32_t FileID, TFileSaveMode Mode) {
    auto stream = CreateDataFile(FileName, Mode);
    WriteFileHeader(Magic, FileID, *stream);
    return stream;
}

std::unique_ptr<TFileStream> OpenFileForRead(const std::string& FileName) {
    int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
    // Readers take a shared lock; OpenFileForAppend takes an exclusive one.
    return std::make_unique<TFileStream>(fd, FileName, TFileStream::TLockKind::lkShared);
}

void ReadFileHeader(TStream& Stream, const std::string& FileName, std::string_view Magic, std::int32_t FileID) {
    // The magic is compared byte for byte against the same number of bytes read.
    if (ReadRawBytes(std::int64_t(Magic.size()), Stream) != Magic)
        throw Exception("\"" + FileName + "\" does not have the proper format!");
    if (ReadInt32(Stream) != FileID)
        throw Exception("\"" + FileName + "\" does not have the proper FileID");
}

std::unique_ptr<TFileStream> OpenHeaderedFile(const std::string& FileName, std::string_view Magic,
                                              std::int32_t FileID) {
    auto stream = OpenFileForRead(FileName);
    ReadFileHeader(*stream, FileName, Magic, FileID);
    return stream;
}

std::unique_ptr<TFileStream> OpenFileForAppend(const std::string& FileName) {
    int fd = ::open(FileName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
    auto stream = std::make_unique<TFileStream>(fd, FileName, TFileStream::TLockKind::lkExclusive);
    // Appending starts at the current end of the file.
    stream->Seek(0, TSeekOrigin::soEnd);
    return stream;
}

// ---- Block headers

void WriteBlockHeader(std::int16_t BID, std::uint16_t Version, TStream& Stream) {
    // A block header is 4 bytes: the BID and the version, each a little-endian 16-bit value.
    WriteInt16(BID, Stream);
    WriteInt16(Version, Stream);
}

void ReadExpectedBID(std::int16_t BID, TStream& Stream) {
    std::int16_t read = ReadInt16(Stream);
    if (read != BID)
        throw EFileParserException("Expected \"" + UnsignedText(BID) + "\" but read \"" + UnsignedText(read) +
                                   "\" when parsing stream");
}

std::uint16_t ReadBlockVersion(std::uint16_t MaxVersion, TStream& Stream) {
    std::uint16_t version = ReadUInt16(Stream);
    // For example, MaxVersion 3 rejects a stored version 4.
    if (version > MaxVersion)
        throw EFileParserException("Unimplemented version");
    return version;
}

std::uint16_t ReadBlockHeader(std::int16_t BID, std::uint16_t MaxVersion, TStream& Stream) {
    ReadExpectedBID(BID, Stream);
    return ReadBlockVersion(MaxVersion, Stream);
}

std::int64_t FindBlockHeader(TStream& Stream, std::int64_t From, std::int16_t BID, std::uint16_t MaxVersion) {
    return TBlockHeaderScan(Stream, BID, MaxVersion).Next(From);
}

// The BID is split into its low and high bytes as they lie in the stream, low first.
TBlockHeaderScan::TBlockHeaderScan(TStream& Stream, std::int16_t BID, std::uint16_t MaxVersion)
    : FStream(Stream),
      FLow(std::uint8_t(std::uint16_t(BID) & 0xFF)),
      FHigh(std::uint8_t(std::uint16_t(BID) >> 8)),
      FMaxVersion(MaxVersion) {}

// Read in chunks, so that a search over a large file costs neither a read per byte nor the
// whole file in memory; consecutive chunks overlap by a header less one byte.
std::int64_t TBlockHeaderScan::Next(std::int64_t From) {
    constexpr std::int64_t HeaderBytes = 4;
    constexpr std::int64_t ChunkBytes = 64 * 1024;
    const std::int64_t size = FStream.Size();
    // The search starts at From, clamped to 0, and goes on while a whole header still fits before
    // the end.
    for (std::int64_t at = std::max<std::int64_t>(From, 0); size - at >= HeaderBytes;) {
        const std::int64_t chunkEnd = FChunkStart + std::int64_t(FChunk.size());
        // A chunk is reloaded when the position lies before the buffered chunk or fewer than 4
        // bytes remain in it.
        if (at < FChunkStart || chunkEnd - at < HeaderBytes) {
            FChunkStart = at;
            FChunk.resize(std::size_t(std::min(ChunkBytes, size - at)));
            FStream.SetPosition(at);
            FStream.ReadBuffer(FChunk.data(), std::int64_t(FChunk.size()));
        }
        // last is the first position where 4 bytes no longer fit, so it[1]..it[3] stay inside the
        // chunk.
        const auto last = FChunk.end() - (HeaderBytes - 1);
        for (auto it = FChunk.begin() + (at - FChunkStart); (it = std::find(it, last, FLow)) != last; ++it)
            if (it[1] == FHigh && std::uint16_t(it[2] | it[3] << 8) <= FMaxVersion)
                return FChunkStart + (it - FChunk.begin());
        // Resuming 3 bytes before the chunk end finds a header that straddles two chunks. For
        // example, a chunk at 0..65536 resumes at 65533, which forces a reload there.
        at = FChunkStart + std::int64_t(FChunk.size()) - (HeaderBytes - 1);
    }
    // Size means no match. The stream position is left where the last chunk read ended, not at the
    // match.
    return size;
}

// ---- Untagged values

void WriteByte(std::uint8_t Value, TStream& Stream) { Stream.WriteBuffer(&Value, 1); }
// Booleans are one byte, 0 or 1; ReadBool takes any non-zero byte as true.
void WriteBool(bool Value, TStream& Stream) { WriteByte(Value ? 1 : 0, Stream); }
void WriteInt16(std::int16_t Value, TStream& Stream) { PutLE(std::uint16_t(Value), Stream); }
void WriteInt16(std::uint16_t Value, TStream& Stream) { PutLE(Value, Stream); }
void WriteInt32(std::int32_t Value, TStream& Stream) { PutLE(std::uint32_t(Value), Stream); }
void WriteInt32(std::uint32_t Value, TStream& Stream) { PutLE(Value, Stream); }
void WriteInt64(const std::int64_t& Value, TStream& Stream) { PutLE(std::uint64_t(Value), Stream); }
void WriteInt64(const std::uint64_t& Value, TStream& Stream) { PutLE(Value, Stream); }
void WriteDouble(double Value, TStream& Stream) { PutLE(std::bit_cast<std::uint64_t>(Value), Stream); }

// Ten bytes: the significand little-endian, then the sign and the exponent.
void WriteExtended(double Value, TStream& Stream) {
    std::uint8_t bytes[10];
    DoubleToExtendedBytes(Value, bytes);
    Stream.WriteBuffer(bytes, 10);
}

void WriteSizedBuffer(const void* Buffer, std::int32_t Count, TStream& Stream) {
    if (Count < 0)
        throw ERangeError();
    // An int32 byte count precedes the bytes.
    WriteInt32(Count, Stream);
    Stream.WriteBuffer(Buffer, Count);
}

std::uint8_t ReadByte(TStream& Stream) {
    std::uint8_t value;
    Stream.ReadBuffer(&value, 1);
    return value;
}

bool ReadBool(TStream& Stream) { return ReadByte(Stream) != 0; }
std::int16_t ReadInt16(TStream& Stream) { return std::int16_t(GetLE<std::uint16_t>(Stream)); }
std::uint16_t ReadUInt16(TStream& Stream) { return GetLE<std::uint16_t>(Stream); }
std::int32_t ReadInt32(TStream& Stream) { return std::int32_t(GetLE<std::uint32_t>(Stream)); }
std::uint32_t ReadUInt32(TStream& Stream) { return GetLE<std::uint32_t>(Stream); }
std::int64_t ReadInt64(TStream& Stream) { return std::int64_t(GetLE<std::uint64_t>(Stream)); }
double ReadDouble(TStream& Stream) { return std::bit_cast<double>(GetLE<std::uint64_t>(Stream)); }

double ReadExtended(TStream& Stream) {
    std::uint8_t bytes[10];
    Stream.ReadBuffer(bytes, 10);
    return ExtendedBytesToDouble(bytes);
}

void ReadByte(std::uint8_t& Value, TStream& Stream) { Value = ReadByte(Stream); }
void ReadBool(bool& Value, TStream& Stream) { Value = ReadBool(Stream); }
void ReadInt16(std::int16_t& Value, TStream& Stream) { Value = ReadInt16(Stream); }
void ReadInt16(std::uint16_t& Value, TStream& Stream) { Value = ReadUInt16(Stream); }
void ReadInt32(std::int32_t& Value, TStream& Stream) { Value = ReadInt32(Stream); }
void ReadInt32(std::uint32_t& Value, TStream& Stream) { Value = ReadUInt32(Stream); }
void ReadInt64(std::int64_t& Value, TStream& Stream) { Value = ReadInt64(Stream); }
void ReadInt64(std::uint64_t& Value, TStream& Stream) { Value = GetLE<std::uint64_t>(Stream); }
void ReadDouble(double& Value, TStream& Stream) { Value = ReadDouble(Stream); }
void ReadExtended(double& Value, TStream& Stream) { Value = ReadExtended(Stream); }

void ReadSizedBuffer(void* Buffer, std::int32_t BufferSize, TStream& Stream) {
    std::int64_t stored = ReadCount(1, Stream);
    // Stored bytes beyond BufferSize are skipped, so the stream always ends up after the whole
    // stored buffer. For example, 10 stored with BufferSize 4 reads 4 and seeks past 6. A negative
    // BufferSize reads nothing.
    std::int64_t taken = std::min<std::int64_t>(stored, std::max<std::int32_t>(BufferSize, 0));
    Stream.ReadBuffer(Buffer, taken);
    Stream.Seek(stored - taken, TSeekOrigin::soCurrent);
}

// Bytes 0–7 hold the 64-bit significand with an explicit integer bit, and bytes 8–9 hold the
// 15-bit exponent with the sign in the top bit.
void DoubleToExtendedBytes(double Value, std::uint8_t (&Bytes)[10]) {
    TExtendedParts p = SplitDouble(Value);
    for (int i = 0; i < 8; ++i)
        Bytes[i] = std::uint8_t(p.Significand >> (8 * i));
    std::uint16_t signExp = std::uint16_t(p.Exponent | (p.Negative ? 0x8000 : 0));
    Bytes[8] = std::uint8_t(signExp);
    Bytes[9] = std::uint8_t(signExp >> 8);
}

double ExtendedBytesToDouble(const std::uint8_t (&Bytes)[10]) {
    std::uint64_t significand = 0;
    for (int i = 0; i < 8; ++i)
        significand |= std::uint64_t(Bytes[i]) << (8 * i);
    std::uint16_t signExp = std::uint16_t(Bytes[8] | (Bytes[9] << 8));
    return JoinExtended({(signExp & 0x8000) != 0, std::uint16_t(signExp & 0x7FFF), significand});
}

// ---- Tagged values

void WriteAnsiStr(std::string_view Text, TStream& Stream) {
    // The count is the number of bytes after conversion to the ANSI code page.
    std::string ansi = Utf8ToAnsi(Text);
    WriteInt16(tagAnsiStr, Stream);
    WriteInt32(CheckedInt32Count(std::int64_t(ansi.size())), Stream);
    WriteRawBytes(ansi, Stream);
}

std::string ReadAnsiStr(TStream& Stream, bool CheckTag) {
    CheckTagIf(CheckTag, tagAnsiStr, Stream);
    return AnsiToUtf8(ReadRawBytes(ReadCount(1, Stream), Stream));
}

std::string ReadAnsiStrAsString(TStream& Stream, bool CheckTag) { return ReadAnsiStr(Stream, CheckTag); }

void WriteWideStr(std::string_view Text, TStream& Stream) {
    std::u16string units = Utf8ToUtf16(Text);
    WriteInt16(tagWideStr, Stream);
    // The count field holds bytes, two per UTF-16 unit; for example, "ab" stores 4.
    WriteInt32(CheckedInt32Count(std::int64_t(units.size()) * 2), Stream);
    WriteUtf16Units(units, Stream);
}

std::string ReadWideStr(TStream& Stream, bool CheckTag) {
    CheckTagIf(CheckTag, tagWideStr, Stream);
    std::int32_t bytes = ReadCount(1, Stream);
    // Byte counts must be even, since each unit is two bytes.
    if (bytes % 2 != 0)
        throw EFileParserException("Odd byte count \"" + std::to_string(bytes) + "\" of a wide text when parsing stream");
    return ReadUtf16Units(bytes / 2, Stream);
}

std::string ReadUnicodeStr(TStream& Stream, bool CheckTag) {
    CheckTagIf(CheckTag, tagUnicodeStr, Stream);
    // Unicode blocks store a unit count, so ReadCount checks for 2 bytes per unit.
    return ReadUtf16Units(ReadCount(2, Stream), Stream);
}

std::string ReadAnsiStrAnyTag(TStream& Stream, bool CheckTag) {
    if (!CheckTag)
        return ReadAnsiStr(Stream, false);
    std::int16_t tag = ReadInt16(Stream);
    if (tag == tagAnsiStr)
        return ReadAnsiStr(Stream, false);
    if (tag == tagUnicodeStr)
        return AnsiToUtf8(Utf8ToAnsi(ReadUnicodeStr(Stream, false)));
    RaiseUnexpectedStringTag(tag);
}

void SkipStringBlock(TStream& Stream, bool CheckTag) {
    // Without a tag check the block is taken as ANSI.
    std::int16_t tag = CheckTag ? ReadInt16(Stream) : tagAnsiStr;
    if (tag != tagAnsiStr && tag != tagUnicodeStr)
        RaiseUnexpectedStringTag(tag);
    std::int32_t count = ReadInt32(Stream);
    // The count is in bytes for ANSI and in units for Unicode, so the skip is count or 2·count
    // bytes.
    Stream.Seek(CheckedByteCount(count, tag == tagUnicodeStr ? 2 : 1, Stream), TSeekOrigin::soCurrent);
}

void WriteDoubleArray(const double* Values, std::int64_t Count, TStream& Stream) {
    WriteDoubleArrayHead(Count, Stream);
    WriteDoubleValues(Values, Count, Stream);
}

void WriteDoubleArrayHead(std::int64_t Count, TStream& Stream) {
    WriteInt16(tagDoubleArray, Stream);
    WriteInt32(CheckedInt32Count(Count), Stream);
}

void WriteDoubleValues(const double* Values, std::int64_t Count, TStream& Stream) {
    // The guard keeps Count·8 from overflowing int64.
    if (Count > std::numeric_limits<std::int64_t>::max() / 8)
        throw EIntOverflow();
    if constexpr (LittleEndianHost) {
        Stream.WriteBuffer(Values, Count * 8);
    } else {
        for (std::int64_t i = 0; i < Count; ++i)
            WriteDouble(Values[i], Stream);
    }
}

void WriteDoubleArray(const TDoubleArray& Values, TStream& Stream) {
    WriteDoubleArray(Values.data(), std::int64_t(Values.size()), Stream);
}

void WriteDoubleArray(const TDoubleArray& Values, std::int32_t Count, TStream& Stream) {
    // Count must lie within the array.
    if (Count < 0 || std::size_t(Count) > Values.size())
        throw ERangeError();
    WriteDoubleArray(Values.data(), Count, Stream);
}

void WriteDoubleArray(const TDoubleArray& Values, std::int32_t FromIndex, std::int32_t ToIndex, TStream& Stream) {
    std::int32_t count = SliceCount(std::int64_t(Values.size()), FromIndex, ToIndex);
    // For an empty slice FromIndex may be out of range, so data() is passed without an offset.
    WriteDoubleArray(count == 0 ? Values.data() : Values.data() + FromIndex, count, Stream);
}

void ReadDoubleArray(TDoubleArray& Values, TStream& Stream, bool CheckTag) {
    ReadDoubleArray(Values, 0, Stream, CheckTag);
}

// Values land at Offset..Offset+count−1; a short array grows, filled with zeros, and never
// shrinks. For example, size 2, Offset 5 and count 3 give size 8, with elements 2..4 zero.
void ReadDoubleArray(TDoubleArray& Values, std::int32_t Offset, TStream& Stream, bool CheckTag) {
    if (Offset < 0)
        throw ERangeError();
    CheckTagIf(CheckTag, tagDoubleArray, Stream);
    std::int32_t count = ReadCount(8, Stream);
    // A count of 0 leaves the array untouched.
    if (count == 0)
        return;
    std::size_t needed = std::size_t(Offset) + std::size_t(count);
    if (Values.size() < needed)
        Values.resize(needed, 0.0);
    if constexpr (LittleEndianHost) {
        Stream.ReadBuffer(Values.data() + Offset, std::int64_t(count) * 8);
    } else {
        for (std::int32_t i = 0; i < count; ++i)
            Values[std::size_t(Offset) + i] = ReadDouble(Stream);
    }
}

void WriteBoolArray(const TBoolArray& Values, std::int32_t FromIndex, std::int32_t ToIndex, TStream& Stream) {
    std::int32_t count = SliceCount(std::int64_t(Values.size()), FromIndex, ToIndex);
    std::string bytes(std::size_t(count), '\0');
    for (std::int32_t i = 0; i < count; ++i)
        bytes[std::size_t(i)] = Values[std::size_t(FromIndex) + i] ? 1 : 0;
    WriteInt16(tagBoolArray, Stream);
    WriteInt32(count, Stream);
    WriteRawBytes(bytes, Stream);
}

void WriteBoolArray(const TBoolArray& Values, TStream& Stream) {
    // An empty array gives ToIndex −1, which SliceCount accepts as 0.
    WriteBoolArray(Values, 0, CheckedInt32Count(std::int64_t(Values.size())) - 1, Stream);
}

void ReadBoolArray(TBoolArray& Values, TStream& Stream) {
    // This reader always checks the tag.
    ReadExpectedBID(tagBoolArray, Stream);
    std::int32_t count = ReadCount(1, Stream);
    if (count == 0)
        return;
    std::string bytes = ReadRawBytes(count, Stream);
    // The array grows to count if needed; elements past count keep their values.
    if (Values.size() < std::size_t(count))
        Values.resize(std::size_t(count));
    for (std::int32_t i = 0; i < count; ++i)
        Values[std::size_t(i)] = bytes[std::size_t(i)] != 0;
}

void WriteByteBlock(std::string_view Text, TStream& Stream) {
    std::string ansi = Utf8ToAnsi(Text);
    WriteInt16(tagByteBlock, Stream);
    WriteInt32(CheckedInt32Count(std::int64_t(ansi.size())), Stream);
    WriteRawBytes(ansi, Stream);
}

void WriteByteBlock(std::string_view Text, std::int32_t FromIndex, std::int32_t ToIndex, TStream& Stream) {
    std::string ansi = Utf8ToAnsi(Text);
    std::int32_t count = SliceCount(std::int64_t(ansi.size()), FromIndex, ToIndex);
    WriteInt16(tagByteBlock, Stream);
    WriteInt32(count, Stream);
    // The slice is taken of the converted bytes, so the indices count ANSI bytes, not UTF-8 bytes.
    WriteRawBytes(std::string_view(ansi).substr(count == 0 ? 0 : std::size_t(FromIndex), std::size_t(count)), Stream);
}

void WriteStrings(const TStringArray& List, TStream& Stream) {
    std::string text;
    for (const std::string& line : List) {
        text += line;
        // Each line, the last included, ends in CR LF.
        text += "\r\n";
    }
    std::string ansi = Utf8ToAnsi(text);
    WriteInt16(tagStrings, Stream);
    // Unlike the other blocks, the count is a 64-bit byte count.
    WriteInt64(std::int64_t(ansi.size()), Stream);
    WriteRawBytes(ansi, Stream);
}

// Lines end at CR LF, LF or CR; a break at the very end adds no empty line.
void ReadStrings(TStringArray& List, TStream& Stream) {
    ReadExpectedBID(tagStrings, Stream);
    std::int64_t size = CheckedByteCount(ReadInt64(Stream), 1, Stream);
    // An empty block leaves List as it was; only a non-empty one clears it.
    if (size == 0)
        return;
    std::string text = AnsiToUtf8(ReadRawBytes(size, Stream));
    List.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            List.push_back(text.substr(start));
            break;
        }
        List.push_back(text.substr(start, end - start));
        // For example, "a\r\nb\n\rc" yields "a", "b", "" and "c", while "x\n" yields only "x".
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
}

} // namespace pellion
