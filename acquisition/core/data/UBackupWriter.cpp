/*
 * A writer thread appends backup blocks to the open file in the order they were handed over, so
 * the GUI thread never waits for the disk. Open, Append and Close only queue jobs under FLock; Run
 * takes them one at a time and Do performs each outside the lock. Buffers the writer is done with
 * are kept in FFree for TakeBuffer, and the writer thread also makes large ones when asked.
 * FState, shared under FLock, reports the file generation, the whole records written, a failure
 * and the pending bytes.
 */
#include "acquisition/core/data/UBackupWriter.h"

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "common/UCmnThreads.h"

#include <utility>

namespace pellion {

namespace {

// Enough for the blocks in flight of a long record.
constexpr std::size_t MaxFreeBuffers = 8;
// A buffer this small the GUI thread may make itself.
constexpr std::int64_t SmallBufferBytes = 256 * 1024;

} // namespace

void TBackupAppender::Append(TFileStream& File, const TMemoryStream& Bytes) {
    File.WriteBuffer(Bytes.Memory(), Bytes.Size());
    // The sync before returning is what lets RecordsWritten count a record as being on the disk.
    File.Sync();
}

TBackupWriter::TBackupWriter(std::shared_ptr<IBackupAppender> Appender) : FAppender(std::move(Appender)) {}

TBackupWriter::~TBackupWriter() {
    if (!FThread)
        return;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Run ends only once the queue is empty, so every job queued before this is still done
        // before WaitFor returns.
        FStopping = true;
    }
    FChanged.notify_all();
    FThread->WaitFor();
}

std::int64_t TBackupWriter::Open(std::unique_ptr<TFileStream> File) {
    TJob job;
    job.Kind = TJobKind::jkOpen;
    job.File = std::move(File);
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Generations start at 1, because a FileGeneration of 0 in State means no file yet.
        job.Generation = ++FLastGeneration;
    }
    // The thread starts with the first file. Close and Drop before any Open do nothing.
    if (!FThread) {
        FThread = std::make_unique<TNamedThread>("BackupWriter", [this](TNamedThread&) { Run(); });
        FThread->Start();
    }
    const std::int64_t generation = job.Generation;
    Push(std::move(job));
    return generation;
}

void TBackupWriter::Append(std::unique_ptr<TMemoryStream> Bytes, bool EndsRecord) {
    TJob job;
    job.Bytes = std::move(Bytes);
    job.EndsRecord = EndsRecord;
    Push(std::move(job));
}

std::unique_ptr<TMemoryStream> TBackupWriter::TakeBuffer(std::int64_t Capacity) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        // A free buffer smaller than asked for is freed, not kept. For example, asking for 1 MiB
        // discards every 512 KiB buffer.
        std::erase_if(FFree, [&](const auto& Buffer) { return std::int64_t(Buffer->Bytes().capacity()) < Capacity; });
        if (!FFree.empty()) {
            std::unique_ptr<TMemoryStream> buffer = std::move(FFree.back());
            FFree.pop_back();
            return buffer;
        }
        // For a large request with none free, the writer is asked to make four (MaxFreeBuffers /
        // 2) and the caller gets null. The caller must ask again later.
        if (Capacity > SmallBufferBytes && FThread) {
            FWantedBuffers = MaxFreeBuffers / 2;
            FWantedCapacity = Capacity;
        }
    }
    if (Capacity > SmallBufferBytes && FThread) {
        FChanged.notify_all();
        return nullptr;
    }
    return MakeBuffer(Capacity);
}

std::unique_ptr<TMemoryStream> TBackupWriter::MakeBuffer(std::int64_t Capacity) {
    auto buffer = std::make_unique<TMemoryStream>();
    buffer->SetSize(Capacity);  // touched once here, then kept through Clear
    buffer->Clear();
    return buffer;
}

void TBackupWriter::ReleaseBuffers() {
    // Declared before the guard, so the buffers are freed after the lock is released.
    std::vector<std::unique_ptr<TMemoryStream>> free;
    std::lock_guard<std::mutex> guard(FLock);
    free.swap(FFree);
}

void TBackupWriter::Close() {
    if (!FThread)
        return;
    TJob job;
    job.Kind = TJobKind::jkClose;
    Push(std::move(job));
}

void TBackupWriter::Drop() {
    if (!FThread)
        return;
    {
        std::lock_guard<std::mutex> guard(FLock);
        for (const TJob& job : FJobs)
            FState.PendingBytes -= SizeOf(job);
        FJobs.clear();
    }
    Close();
}

void TBackupWriter::WaitUntilIdle() {
    std::unique_lock<std::mutex> guard(FLock);
    // FBusy counts a job that has been popped but is still being done.
    FChanged.wait(guard, [this] { return FJobs.empty() && !FBusy; });
}

TBackupWriterState TBackupWriter::State() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FState;
}

void TBackupWriter::Push(TJob Job) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FState.PendingBytes += SizeOf(Job);
        FJobs.push_back(std::move(Job));
    }
    FChanged.notify_all();
}

// Every job handed over is done before the thread ends, so a backup gathered before the
// container went is still written.
void TBackupWriter::Run() {
    for (;;) {
        TJob job;
        {
            std::unique_lock<std::mutex> guard(FLock);
            FChanged.wait(guard, [this] { return !FJobs.empty() || FStopping || FWantedBuffers > 0; });
            // Making buffers comes before jobs but not while stopping. The lock is dropped
            // meanwhile so Push can go on, and a buffer beyond MaxFreeBuffers is thrown away.
            if (FWantedBuffers > 0 && !FStopping) {
                const std::int64_t capacity = FWantedCapacity;
                --FWantedBuffers;
                guard.unlock();
                std::unique_ptr<TMemoryStream> buffer = MakeBuffer(capacity);
                guard.lock();
                if (FFree.size() < MaxFreeBuffers)
                    FFree.push_back(std::move(buffer));
                continue;
            }
            // Reached only when stopping with nothing queued.
            if (FJobs.empty()) {
                guard.unlock();
                CloseFile();
                return;
            }
            job = std::move(FJobs.front());
            FJobs.pop_front();
            // Set under the same lock as the pop, so WaitUntilIdle never sees an empty queue while
            // a job is in flight.
            FBusy = true;
        }
        Do(job);
        {
            std::lock_guard<std::mutex> guard(FLock);
            FBusy = false;
            FState.PendingBytes -= SizeOf(job);
            if (job.Bytes && FFree.size() < MaxFreeBuffers) {
                job.Bytes->Clear();
                FFree.push_back(std::move(job.Bytes));
            }
        }
        FChanged.notify_all();
    }
}

void TBackupWriter::Do(TJob& Job) {
    switch (Job.Kind) {
    case TJobKind::jkOpen: {
        // Jobs run in order, so every block of the earlier file is written before it is closed.
        CloseFile();
        FFile = std::move(Job.File);
        std::lock_guard<std::mutex> guard(FLock);
        // The new file starts clean: a failure of the earlier file does not stop writing to this
        // one.
        FState.FileGeneration = Job.Generation;
        FState.RecordsWritten = 0;
        FState.Failed = false;
        FState.Error.clear();
        return;
    }
    case TJobKind::jkClose: CloseFile(); return;
    case TJobKind::jkBytes: break;
    }
    {
        std::lock_guard<std::mutex> guard(FLock);
        // After a failure, each later block of this file ends here. Run still subtracts its bytes
        // from PendingBytes.
        if (FState.Failed || !FFile)
            return;
    }
    try {
        FAppender->Append(*FFile, *Job.Bytes);
        if (Job.EndsRecord) {
            std::lock_guard<std::mutex> guard(FLock);
            ++FState.RecordsWritten;
        }
    } catch (const std::exception& E) {
        // With FFile null, blocks are skipped until the next Open.
        FFile.reset();  // a growing file keeps what reached it
        std::lock_guard<std::mutex> guard(FLock);
        FState.Failed = true;
        FState.Error = E.what();
    }
}

void TBackupWriter::CloseFile() {
    if (!FFile)
        return;
    try {
        FFile->Close();
    } catch (const std::exception& E) {
        // A close error is only logged and leaves FState untouched. The file is released either
        // way.
        AcqDataCntnrLog().Exception(E, "Could not close the backup file \"{}\"", FFile->FileName());
    }
    FFile.reset();
}

} // namespace pellion
