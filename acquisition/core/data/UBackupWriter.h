#pragma once
// The thread that puts a running measurement's backup on the disk, so that the GUI thread,
// which gathers each record, never waits for the disk. Blocks of bytes are handed over in
// order and appended to the open backup file by the appender, the one step that touches the
// disk; a record counts as written once its last block is on the disk. After a failed block
// the rest of that file's blocks are dropped: the file keeps what reached it.
// Thread-safe: the GUI thread hands over and asks, the writer thread writes.

#include "common/UStreams.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pellion {

class TNamedThread;

// The lowest boundary of the backup: appends Bytes to File and puts them on the disk, or raises.
class IBackupAppender {
public:
    virtual ~IBackupAppender() = default;
    virtual void Append(TFileStream& File, const TMemoryStream& Bytes) = 0;

protected:
    IBackupAppender() = default;
    IBackupAppender(const IBackupAppender&) = default;
    IBackupAppender& operator=(const IBackupAppender&) = default;
};

// One write, then a sync: a crash leaves every block handed over before it whole.
class TBackupAppender : public IBackupAppender {
public:
    void Append(TFileStream& File, const TMemoryStream& Bytes) override;
};

// What the writer has done with the file it was last given.
struct TBackupWriterState {
    std::int64_t FileGeneration = 0;  // of the file the writer took last (0: none yet)
    std::int32_t RecordsWritten = 0;  // whole records of that file on the disk
    bool Failed = false;              // a block could not be written; the later ones were dropped
    std::string Error;                // why, for the log and the user
    std::int64_t PendingBytes = 0;    // handed over and not yet written (or dropped)
};

class TBackupWriter {
public:
    explicit TBackupWriter(std::shared_ptr<IBackupAppender> Appender);
    ~TBackupWriter();  // writes what was handed over, closes the file, then ends
    TBackupWriter(const TBackupWriter&) = delete;
    TBackupWriter& operator=(const TBackupWriter&) = delete;

    // The next blocks go to File; the file before is closed once its blocks are written. The
    // answer is the generation State() names once the writer has taken the file.
    std::int64_t Open(std::unique_ptr<TFileStream> File);
    // Never waits for the disk.
    void Append(std::unique_ptr<TMemoryStream> Bytes, bool EndsRecord);
    // An empty buffer to gather the next block in: one the writer is done with, whose memory is
    // already the process's (fresh memory costs a page fault per page). A small one is made at
    // once; for a large one, when none is free, the writer thread makes some and the answer is
    // null meanwhile.
    std::unique_ptr<TMemoryStream> TakeBuffer(std::int64_t Capacity);
    // Lets the buffers kept for TakeBuffer go.
    void ReleaseBuffers();
    // Closes the file once the blocks before are written.
    void Close();
    // Forgets the blocks not yet written and closes the file.
    void Drop();
    // Returns once every block handed over is written or dropped.
    void WaitUntilIdle();
    TBackupWriterState State() const;

private:
    enum class TJobKind { jkOpen, jkBytes, jkClose };
    struct TJob {
        TJobKind Kind = TJobKind::jkBytes;
        std::unique_ptr<TFileStream> File;
        std::unique_ptr<TMemoryStream> Bytes;  // of a jkBytes job
        bool EndsRecord = false;
        std::int64_t Generation = 0;  // of an opened file
    };

    void Push(TJob Job);
    void Run();
    void Do(TJob& Job);
    void CloseFile();
    static std::int64_t SizeOf(const TJob& Job) { return Job.Bytes ? Job.Bytes->Size() : 0; }
    static std::unique_ptr<TMemoryStream> MakeBuffer(std::int64_t Capacity);

    std::shared_ptr<IBackupAppender> FAppender;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TJob> FJobs;  // under FLock
    bool FBusy = false;      // a job is being done; under FLock
    bool FStopping = false;  // under FLock
    std::int64_t FLastGeneration = 0;  // under FLock
    std::vector<std::unique_ptr<TMemoryStream>> FFree;  // written buffers for TakeBuffer; under FLock
    std::size_t FWantedBuffers = 0;      // for the writer to make; under FLock
    std::int64_t FWantedCapacity = 0;    // under FLock
    TBackupWriterState FState;  // under FLock
    std::unique_ptr<TFileStream> FFile;  // the writer thread's
    std::unique_ptr<TNamedThread> FThread;  // started with the first file
};

} // namespace pellion
