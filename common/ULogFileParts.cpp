#include "common/ULogFileParts.h"

#include <cstdio>

namespace pellion {

std::string LogFilePartName(const std::string& FileName, int Index) {
    if (Index == 0)
        return FileName;
    std::size_t slash = FileName.find_last_of('/');
    std::size_t dot = FileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return FileName + "_" + std::to_string(Index);
    return FileName.substr(0, dot) + "_" + std::to_string(Index) + FileName.substr(dot);
}

TLogFilePartsSink::TLogFilePartsSink(std::string FileName, std::size_t MaxSize, int MaxParts)
    : FFileName(std::move(FileName)), FMaxSize(MaxSize), FMaxParts(MaxParts < 1 ? 1 : MaxParts) {}

// The file, and its folder, come with the first line: a process that logs nothing leaves
// nothing. Without a writable folder the lines are dropped: logging never takes a caller down.
void TLogFilePartsSink::sink_it_(const spdlog::details::log_msg& Msg) {
    if (!FOpen) {
        if (FUnwritable)
            return;
        try {
            FFile.open(FFileName, false);  // makes the folders on its way
        } catch (const spdlog::spdlog_ex&) {
            FUnwritable = true;
            return;
        }
        FSize = FFile.size();
        FOpen = true;
    }
    spdlog::memory_buf_t line;
    formatter_->format(Msg, line);
    // A message goes whole into one part: the part may end a little short, never a line cut.
    if (FSize > 0 && FSize + line.size() > FMaxSize)
        rotate();
    FFile.write(line);
    FSize += line.size();
    // Each line goes to the system at once: a process that is killed or crashes loses only
    // what the writer thread had not taken yet.
    FFile.flush();
}

void TLogFilePartsSink::flush_() {
    if (FOpen)
        FFile.flush();
}

void TLogFilePartsSink::rotate() {
    FFile.close();
    std::remove(LogFilePartName(FFileName, FMaxParts - 1).c_str());
    for (int i = FMaxParts - 2; i >= 0; --i)
        std::rename(LogFilePartName(FFileName, i).c_str(), LogFilePartName(FFileName, i + 1).c_str());
    FFile.open(FFileName, true);
    FSize = 0;
}

} // namespace pellion
