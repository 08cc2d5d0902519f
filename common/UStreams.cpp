/*
 * Implements the streams. TStream's all-or-nothing ReadBuffer and WriteBuffer sit on each
 * subclass's Read and Write. The memory stream is backed by a vector. The file stream keeps its
 * own position and size over a locked POSIX descriptor. Its writes gather in one buffer until a
 * non-contiguous or overflowing write, a read, Sync, Close or destruction flushes them with
 * pwrite, and its reads copy from a second buffer where it covers the position. Every transfer
 * names its offset through pread or pwrite, so the descriptor's own file offset is never used.
 */
#include "common/UStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellion {

namespace {

std::string OSErrorText(int Code) { return std::strerror(Code); }

} // namespace

// ---- TStream

std::int64_t TStream::BytesLeft() const { return std::max<std::int64_t>(0, Size() - Position()); }

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
    // A zero count succeeds without calling Read, so an empty request at the end never throws. In
    // both streams here, a short Read has already advanced the position by the bytes it did move.
    if (Count < 0 || (Count != 0 && Read(Buffer, Count) != Count))
        throw EReadError();
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
    if (Count < 0 || (Count != 0 && Write(Buffer, Count) != Count))
        throw EWriteError();
}

// ---- TMemoryStream

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
    // The position may lie beyond the end after a Seek. Clamping turns the negative difference
    // into 0 bytes. For example, size 10, position 7 and Count 5 give n = 3.
    std::int64_t n = std::clamp<std::int64_t>(Size() - FPosition, 0, std::max<std::int64_t>(Count, 0));
    if (n > 0)
        std::memcpy(Buffer, FBytes.data() + FPosition, std::size_t(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0)
        return 0;
    // A write after a seek past the end leaves a zero-filled gap. For example, size 4, position 6
    // and Count 2 give size 8, with bytes 4 and 5 zero.
    if (FPosition + Count > Size())
        FBytes.resize(std::size_t(FPosition + Count));
    std::memcpy(FBytes.data() + FPosition, Buffer, std::size_t(Count));
    FPosition += Count;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    std::int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPosition : Size();
    if (base + Offset < 0)
        throw EStreamError("Invalid stream position");
    FPosition = base + Offset;
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0)
        throw EStreamError("Invalid stream size");
    FBytes.resize(std::size_t(NewSize));
    // Shrinking below the position pulls the position back to the new end; growing fills the new
    // bytes with zeros.
    FPosition = std::min(FPosition, NewSize);
}

void TMemoryStream::Clear() {
    FBytes.clear();
    FPosition = 0;
}

// ---- TFileStream

TFileStream::TFileStream(int Handle, std::string FileName, TLockKind Lock)
    : FHandle(Handle), FFileName(std::move(FileName)) {
    // With LOCK_NB, a lock held elsewhere fails at once with EWOULDBLOCK instead of waiting, and
    // the message below reports that as the file being in use.
    int op = (Lock == TLockKind::lkShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    struct stat st {};
    if (::flock(FHandle, op) != 0 || ::fstat(FHandle, &st) != 0) {
        // errno is saved before CloseHandleQuietly, because close could overwrite it.
        int code = errno;
        CloseHandleQuietly();
        throw EFOpenError("Cannot open file \"" + FFileName + "\". " +
                          (code == EWOULDBLOCK ? std::string("The file is in use by another process") : OSErrorText(code)));
    }
    // The size is read only once. Afterwards, only this stream's own writes extend FSize.
    FSize = st.st_size;
}

TFileStream::~TFileStream() {
    if (FHandle < 0)
        return;
    try {
        FlushBuffers();
    } catch (const Exception&) {
        // Nobody can hear a destructor; callers that care call Close().
    }
    CloseHandleQuietly();
}

void TFileStream::CheckOpen() const {
    if (FHandle < 0)
        throw EStreamError("Stream of \"" + FFileName + "\" is closed");
}

void TFileStream::CloseHandleQuietly() noexcept {
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
    FWriteBuf.clear();
    FReadBuf.clear();
}

void TFileStream::WriteAt(const void* Buffer, std::int64_t Count, std::int64_t Offset) {
    auto p = static_cast<const std::uint8_t*>(Buffer);
    while (Count > 0) {
        // pwrite may write fewer bytes than asked, so the loop resumes after them. A return of 0
        // never advances, so it is raised with the ENOSPC text.
        ssize_t n = ::pwrite(FHandle, p, std::size_t(Count), Offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EWriteError("Stream write error: " + OSErrorText(n < 0 ? errno : ENOSPC));
        p += n;
        Count -= n;
        Offset += n;
    }
}

std::int64_t TFileStream::ReadAt(void* Buffer, std::int64_t Count, std::int64_t Offset) {
    auto p = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        // A return of 0 is end of file, so the result can be less than Count. Interrupted calls
        // are retried.
        ssize_t n = ::pread(FHandle, p + done, std::size_t(Count - done), Offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EReadError("Stream read error: " + OSErrorText(errno));
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void TFileStream::FlushBuffers() {
    CheckOpen();
    if (FWriteBuf.empty())
        return;
    std::vector<std::uint8_t> pending;
    pending.swap(FWriteBuf);  // a failed write is not retried from the destructor
    // If this throws, the swapped-out bytes are dropped and FWriteBuf is already empty, so neither
    // Close nor the destructor writes them again.
    WriteAt(pending.data(), std::int64_t(pending.size()), FWriteOffset);
    pending.clear();
    FWriteBuf.swap(pending);  // keep the capacity
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
    CheckOpen();
    if (Count <= 0)
        return 0;
    FReadBuf.clear();  // it may hold the bytes being overwritten
    // New bytes join the buffer only where the gathered bytes end. For example, with FWriteOffset
    // 100 and 20 bytes gathered, position 120 appends, while any other position flushes first.
    bool contiguous = !FWriteBuf.empty() && FWriteOffset + std::int64_t(FWriteBuf.size()) == FPosition;
    if (!contiguous || FWriteBuf.size() + std::size_t(Count) > BufferCapacity)
        FlushBuffers();
    // Blocks of 64 KiB or more bypass the buffer. The flush above has already put the older bytes
    // on the file first.
    if (std::size_t(Count) >= BufferCapacity) {
        WriteAt(Buffer, Count, FPosition);
    } else {
        if (FWriteBuf.empty()) {
            FWriteBuf.reserve(BufferCapacity);
            FWriteOffset = FPosition;
        }
        auto p = static_cast<const std::uint8_t*>(Buffer);
        FWriteBuf.insert(FWriteBuf.end(), p, p + Count);
    }
    FPosition += Count;
    FSize = std::max(FSize, FPosition);
    return Count;
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
    CheckOpen();
    if (Count <= 0)
        return 0;
    // Flushing first means pread sees every byte this stream has written.
    FlushBuffers();
    auto out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    // From the read buffer while it covers the position.
    std::int64_t bufEnd = FReadOffset + std::int64_t(FReadBuf.size());
    if (FPosition >= FReadOffset && FPosition < bufEnd) {
        std::int64_t n = std::min(Count, bufEnd - FPosition);
        std::memcpy(out, FReadBuf.data() + (FPosition - FReadOffset), std::size_t(n));
        done = n;
    }
    std::int64_t rest = Count - done;
    // A remainder of 64 KiB or more goes straight into the caller's memory. A smaller one refills
    // the buffer from the first byte still wanted. For example, a 100-byte read at 0 on a
    // 1000-byte file buffers bytes 0 to 999, so the next read is served from memory.
    if (rest >= std::int64_t(BufferCapacity)) {
        done += ReadAt(out + done, rest, FPosition + done);
    } else if (rest > 0) {
        FReadBuf.resize(BufferCapacity);
        FReadOffset = FPosition + done;
        // The buffer is cut to what pread returned, so near the end of the file it holds only
        // bytes that exist.
        FReadBuf.resize(std::size_t(ReadAt(FReadBuf.data(), std::int64_t(BufferCapacity), FReadOffset)));
        std::int64_t n = std::min<std::int64_t>(rest, std::int64_t(FReadBuf.size()));
        std::memcpy(out + done, FReadBuf.data(), std::size_t(n));
        done += n;
    }
    FPosition += done;
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    CheckOpen();
    // soEnd counts from FSize, which already includes bytes still waiting in the write buffer.
    std::int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPosition : FSize;
    if (base + Offset < 0)
        throw EStreamError("Invalid stream position");
    FPosition = base + Offset;
    return FPosition;
}

void TFileStream::Sync() {
    FlushBuffers();
    if (::fsync(FHandle) != 0)
        throw EWriteError("Stream write error: " + OSErrorText(errno));
}

void TFileStream::Close() {
    if (FHandle < 0)
        return;
    try {
        FlushBuffers();
    } catch (...) {
        // Even a failed flush leaves the stream closed before the error propagates.
        CloseHandleQuietly();
        throw;
    }
    int handle = FHandle;
    // The handle is cleared before close, so even a failing close leaves the stream closed and the
    // destructor does not close it again.
    FHandle = -1;
    if (::close(handle) != 0)
        throw EWriteError("Stream write error: " + OSErrorText(errno));
}

} // namespace pellion
