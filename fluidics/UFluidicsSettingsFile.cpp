/*
 * Saves settings files as a header text followed by the writer's blocks, all built in memory and
 * then written to the file in one commit. Opens a settings file by checking its header and returns
 * the stream positioned just after that header.
 */
#include "fluidics/UFluidicsSettingsFile.h"

#include "rtl/UCmnTypes.h"

namespace pellion {

void SaveHeaderedSettingsFile(const std::string& FileName, std::string_view Header,
                              const std::function<void(TStream&)>& Write) {
    TMemoryStream content;
    WriteAnsiStr(Header, content);
    Write(content);
    auto file = CreateDataFile(FileName, TFileSaveMode::fsmReplaceOnCommit);
    file->WriteBuffer(content.Memory(), content.Size());
    file->Commit();
}

std::unique_ptr<TFileStream> OpenHeaderedSettingsFile(const std::string& FileName, std::string_view Header) {
    auto file = OpenFileForRead(FileName);
    std::string header;
    try {
        header = ReadAnsiStr(*file);
    } catch (const Exception&) {
        header.clear();  // no text where the header belongs: the same verdict as another header
    }
    if (header != Header)
        throw Exception("\"" + FileName + "\" does not have the proper format!");
    return file;
}

} // namespace pellion
