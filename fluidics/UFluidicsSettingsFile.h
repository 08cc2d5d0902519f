#pragma once
// The settings files of the fluidics devices: a header text that names the kind of file, then
// the device's blocks.

#include "common/UFileStreamParser.h"
#include "common/UStreams.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pellion {

// Builds the whole content in memory first and then replaces the file: a writer that fails
// leaves the previous file as it was.
void SaveHeaderedSettingsFile(const std::string& FileName, std::string_view Header,
                              const std::function<void(TStream&)>& Write);

// Opens FileName and reads past its header text; raises "\"<FileName>\" does not have the
// proper format!" when the file does not start with Header.
std::unique_ptr<TFileStream> OpenHeaderedSettingsFile(const std::string& FileName, std::string_view Header);

} // namespace pellion
