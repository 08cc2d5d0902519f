#pragma once
// The log file of the logging facade: a size-limited file kept in a fixed number of parts,
// the older parts named as the file-name helpers expect: "Debug log 2024-05-01_1.csl",
// "_2", ... before the extension (GetUniqueLogFileName skips a name whose "_1" part exists).
// Thread-safe through spdlog's sink mutex.

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace pellion {

// The file name of part Index: 0 is the file itself, n the n-th older part.
std::string LogFilePartName(const std::string& FileName, int Index);

class TLogFilePartsSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // MaxParts counts the file itself: 3 keeps the file, "_1" and "_2".
    TLogFilePartsSink(std::string FileName, std::size_t MaxSize, int MaxParts);
    const std::string& FileName() const { return FFileName; }

protected:
    void sink_it_(const spdlog::details::log_msg& Msg) override;
    void flush_() override;

private:
    void rotate();

    std::string FFileName;
    std::size_t FMaxSize;
    int FMaxParts;
    std::size_t FSize = 0;
    bool FOpen = false;
    bool FUnwritable = false;
    spdlog::details::file_helper FFile;
};

} // namespace pellion
