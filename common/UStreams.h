#pragma once
// Byte streams with 64-bit positions: the abstract stream, a memory stream and a buffered file
// stream over a POSIX descriptor. The tagged stream format (UFileStreamParser) sits on these.
// Not thread-safe: a stream belongs to one thread at a time.

#include "rtl/UCmnTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pellion {

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// A short read: the stream ends inside a value.
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream read error") {}
    using EStreamError::EStreamError;
};

// A short or failed write.
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream write error") {}
    using EStreamError::EStreamError;
};

class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Return the bytes moved, fewer only at the end of the stream (or on a failing device).
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    // The new position; a position beyond the end is allowed, as on Windows.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
    virtual std::int64_t Size() const = 0;

    std::int64_t Position() const { return FPosition; }
    void SetPosition(std::int64_t Value) { Seek(Value, TSeekOrigin::soBeginning); }
    // Bytes between the position and the end; never negative.
    std::int64_t BytesLeft() const;

    // Whole or nothing: a short transfer raises EReadError / EWriteError.
    void ReadBuffer(void* Buffer, std::int64_t Count);
    void WriteBuffer(const void* Buffer, std::int64_t Count);

protected:
    TStream() = default;
    std::int64_t FPosition = 0;
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> Bytes) : FBytes(std::move(Bytes)) {}

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() const override { return std::int64_t(FBytes.size()); }

    void SetSize(std::int64_t NewSize);
    void Clear();
    const std::vector<std::uint8_t>& Bytes() const { return FBytes; }
    const std::uint8_t* Memory() const { return FBytes.data(); }

private:
    std::vector<std::uint8_t> FBytes;
};

// A buffered stream over an open descriptor, which it owns. Small values are gathered in a
// write buffer and read through a read buffer; large blocks go straight to the descriptor.
// The descriptor carries an advisory lock for as long as the stream lives (shared for reading,
// exclusive for writing), so our own programs do not write a file that is being read.
class TFileStream : public TStream {
public:
    enum class TLockKind { lkShared, lkExclusive };

    // Takes ownership of Handle; raises EFOpenError (naming FileName) when the lock is taken.
    TFileStream(int Handle, std::string FileName, TLockKind Lock);
    ~TFileStream() override;  // flushes what it can and closes; errors are lost: Close() reports them

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() const override { return FSize; }

    const std::string& FileName() const { return FFileName; }
    bool IsOpen() const { return FHandle >= 0; }

    // Hands the gathered bytes to the operating system: they survive a crash of the program.
    void FlushBuffers();
    // Flushes and asks the operating system to put the file on the disk.
    void Sync();
    // Flushes and closes, checked; afterwards the stream refuses every transfer.
    virtual void Close();

protected:
    void CloseHandleQuietly() noexcept;
    int FileHandle() const { return FHandle; }

private:
    static constexpr std::size_t BufferCapacity = 64 * 1024;

    void WriteAt(const void* Buffer, std::int64_t Count, std::int64_t Offset);
    std::int64_t ReadAt(void* Buffer, std::int64_t Count, std::int64_t Offset);
    void CheckOpen() const;

    int FHandle;
    std::string FFileName;
    std::int64_t FSize = 0;
    std::vector<std::uint8_t> FWriteBuf;  // bytes for FWriteOffset.., not yet written
    std::int64_t FWriteOffset = 0;
    std::vector<std::uint8_t> FReadBuf;   // a copy of the file from FReadOffset on
    std::int64_t FReadOffset = 0;
};

} // namespace pellion
