// Reads the input as signed update information (the signature is what keeps strangers out, but
// a signing mistake must not become a crash or an unchecked download), and its version line as
// the version rule sees it. Whatever the text: the parser raises its own error or gives fields
// that hold what it promises, and the version rule never raises.

#include "fuzz/FuzzSupport.h"

#include "acquisition/control/reports/UWebUpdateManifest.h"
#include "acquisition/control/reports/UWebUpdateRules.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

void CheckVersionRule(const std::string& Text) {
    const std::string normalized = NormalizeUpdateVersion(Text);
    if (normalized.find(',') != std::string::npos)
        Fail("a comma survived the version rule");
    if (IsNewerVersion(normalized, normalized))
        Fail("a version is newer than itself");
    const bool newer = IsNewerVersion(normalized, "4.1.2");
    const TUpdateCheckVerdict v = UpdateCheckVerdict(true, normalized, "status", "4.1.2");
    if (!normalized.empty() && v.Newer != newer)
        Fail("the verdict disagrees with the version rule");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    const std::size_t line = text.find('\n');
    CheckVersionRule(text.substr(0, line == std::string::npos ? 64 : std::min<std::size_t>(line, 64)));
    try {
        const TWebUpdateInfo info = ParseWebUpdateInfo(text);
        const TWebUpdateInstaller& inst = info.Installer;
        std::string scheme = inst.URL.substr(0, 8);
        for (char& c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme != "https://")
            Fail("an installer address without https was taken");
        if (inst.FileName.empty() || inst.FileName.find('/') != std::string::npos || inst.FileName.front() == '.')
            Fail("an installer name that is no plain file name was taken");
        if (inst.Size == 0 || inst.Size > WebUpdateInstallerLimit)
            Fail("an installer size out of range was taken");
        if (info.Version.empty())
            Fail("update information without a version was taken");
        CheckVersionRule(info.Version);
    } catch (const EWebUpdateInfoError&) {
    }
    return 0;
}
