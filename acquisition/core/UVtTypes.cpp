/*
 * Thin wrappers that pass the header constants of the program or of the analysis program to the
 * headered-file helpers. Only CreateProgramFile forwards a save mode.
 */
#include "acquisition/core/UVtTypes.h"

namespace pellion {

std::unique_ptr<TDataFileStream> CreateProgramFile(const std::string& FileName, TFileSaveMode Mode) {
    return CreateHeaderedFile(FileName, ProgramFileHeader.Magic, ProgramFileHeader.FileID, Mode);
}

std::unique_ptr<TFileStream> OpenProgramFile(const std::string& FileName) {
    return OpenHeaderedFile(FileName, ProgramFileHeader.Magic, ProgramFileHeader.FileID);
}

std::unique_ptr<TDataFileStream> CreateSorvexFile(const std::string& FileName) {
    return CreateHeaderedFile(FileName, SorvexFileHeader.Magic, SorvexFileHeader.FileID);
}

void WriteDoubleArrayToSorvexFile(const TDoubleArray& Values, const std::string& FileName) {
    auto stream = CreateSorvexFile(FileName);
    WriteDoubleArray(Values, *stream);
    // If WriteDoubleArray throws, this Commit is skipped.
    stream->Commit();
}

} // namespace pellion
