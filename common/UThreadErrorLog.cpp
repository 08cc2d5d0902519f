#include "common/UCmnThreads.h"

#include "common/UFileStreamParser.h"
#include "platform/AnsiCodePage.h"
#include "rtl/UCmnTypes.h"

#include <mutex>

namespace pellion {

namespace {

struct TThreadErrorLog {
    std::mutex Lock;
    std::string FileName;
    bool Created = false;  // the first write of the run replaces an older file
};

TThreadErrorLog& ErrorLog() {
    static TThreadErrorLog log;
    return log;
}

} // namespace

void SetThreadErrorLogFileName(const std::string& FileName) {
    TThreadErrorLog& log = ErrorLog();
    std::lock_guard<std::mutex> guard(log.Lock);
    if (log.FileName != FileName)
        log.Created = false;
    log.FileName = FileName;
}

std::string ThreadErrorLogFileName() {
    TThreadErrorLog& log = ErrorLog();
    std::lock_guard<std::mutex> guard(log.Lock);
    return log.FileName;
}

// Serialised, so two reports at once cannot interleave their lines.
void AppendToThreadErrorLog(const std::string& Text) {
    TThreadErrorLog& log = ErrorLog();
    std::lock_guard<std::mutex> guard(log.Lock);
    if (log.FileName.empty())
        return;  // no log chosen (the fluidics programs): the caller must still get its lock
    std::string lines;
    std::size_t start = 0;
    while (start < Text.size() || start == 0) {
        std::size_t end = Text.find_first_of("\r\n", start);
        lines += Text.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\r\n";
        if (end == std::string::npos)
            break;
        start = end + ((Text[end] == '\r' && end + 1 < Text.size() && Text[end + 1] == '\n') ? 2 : 1);
    }
    const std::string ansi = Utf8ToAnsi(lines);
    // The whole report goes in one write, so a crash leaves whole lines on the disk.
    if (!log.Created) {
        auto file = CreateDataFile(log.FileName, TFileSaveMode::fsmGrowInPlace);
        log.Created = true;
        file->WriteBuffer(ansi.data(), std::int64_t(ansi.size()));
        file->Commit();
    } else {
        auto file = OpenFileForAppend(log.FileName);
        file->WriteBuffer(ansi.data(), std::int64_t(ansi.size()));
        file->FlushBuffers();
    }
}

} // namespace pellion
