#pragma once
// The headers that the acquisition program's own binary files begin with, and the helpers
// that create or open a file with one. Thread-safe: constants and free functions.

#include "common/UFileStreamParser.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pellion {

struct TFileHeaderDef {
    std::string_view Magic;  // single-byte text, written without length or terminator
    std::int32_t FileID;
};

// Data, backup, decay, parameter, sweep and temperature-program files, the capture error log.
inline constexpr TFileHeaderDef ProgramFileHeader{"Created by Pellion\r\n", 40000};
// Files for the separate analysis program.
inline constexpr TFileHeaderDef SorvexFileHeader{"Created by Sorvex\r\n", 302000101};

// A name without a folder goes to the user data folder; an existing file is replaced on Commit().
[[nodiscard]] std::unique_ptr<TDataFileStream> CreateProgramFile(const std::string& FileName,
                                                                 TFileSaveMode Mode = TFileSaveMode::fsmReplaceOnCommit);
std::unique_ptr<TFileStream> OpenProgramFile(const std::string& FileName);
[[nodiscard]] std::unique_ptr<TDataFileStream> CreateSorvexFile(const std::string& FileName);
// A diagnostic dump: one analysis-program file holding one double array.
void WriteDoubleArrayToSorvexFile(const TDoubleArray& Values, const std::string& FileName);

} // namespace pellion
