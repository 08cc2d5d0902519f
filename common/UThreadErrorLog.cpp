#include "common/UCmnThreads.h"

#include "common/UCmnTypes.h"

#include <fstream>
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
    std::ofstream out(log.FileName, std::ios::binary | (log.Created ? std::ios::app : std::ios::trunc));
    if (!out)
        throw EOSError("Cannot open file \"" + log.FileName + "\"", errno);
    log.Created = true;
    std::size_t start = 0;
    while (start <= Text.size()) {
        std::size_t end = Text.find_first_of("\r\n", start);
        std::string line = Text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out << line << "\r\n";
        if (end == std::string::npos)
            break;
        start = end + ((Text[end] == '\r' && end + 1 < Text.size() && Text[end + 1] == '\n') ? 2 : 1);
        if (start == Text.size())
            break;
    }
    out.flush();
    if (!out)
        throw EOSError("Cannot write file \"" + log.FileName + "\"", errno);
}

} // namespace pellion
