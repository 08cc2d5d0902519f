#pragma once
// The test stand's libkslnk01.so bound in place of the program's link library, with control of
// its simulated bus, and a firmware file the simulated controller accepts. The including program
// gives the path "LinkTestLibraryFolder" (pellion_build_paths).

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "instrument_link/driver/sim/kslnk01_sim.h"
#include "platform/SpecialFolders.h"
#include "rtl/DelphiRtl.h"
#include "testing/TestPaths.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace pellion::testing {

class TCollectingNotifier : public IMessageNotifier {
public:
    void ShowMessage(const std::string& Text, const std::string& Caption) override {
        Messages.push_back({Text, Caption});
    }
    std::vector<TNotifiedMessage> Messages;
};

// The test stand's library in place of the program's binding.
class TTestStandLink : public ILinkEntrySource {
public:
    ~TTestStandLink() override {
        if (auto detach = Control<decltype(KslnkSimDetachAll)>("KslnkSimDetachAll"))
            detach();  // the next test finds an empty bus
    }
    std::int32_t Bind() override { return FBinding.Bind(TestPath("LinkTestLibraryFolder"), Notifier); }
    bool Bound() const override { return FBinding.Bound(); }
    const TLinkEntries& Entries() const override { return FBinding.Entries(); }
    template <class F>
    F* Control(const char* Name) const {
        return FBinding.Library().function<F>(Name);
    }
    // Puts a simulated instrument on the bus, with its firmware running or not yet loaded.
    bool Attach(bool FirmwareRunning) const {
        auto attach = Control<decltype(KslnkSimAttach)>("KslnkSimAttach");
        return attach && attach(FirmwareRunning ? 1 : 0) >= 0;
    }
    // The next Times vendor requests to the first instrument hang until its port is reset.
    bool HangVendorRequests(std::int32_t Times) const {
        constexpr std::uint32_t vendorOrClassIoctl = 0x222059;
        constexpr std::int32_t hangUntilReset = 1;
        auto script = Control<decltype(KslnkSimScriptFault)>("KslnkSimScriptFault");
        return script && script(0, vendorOrClassIoctl, hangUntilReset, Times) == 1;
    }

    TCollectingNotifier Notifier;

private:
    TLinkLibraryBinding FBinding;
};

// A firmware image of one record below the loader's limit, so the controller takes it by
// anchor download without the firmware set's loader program.
inline std::string WriteFirmwareFile(const std::string& Path) {
    std::uint8_t sum = 0x10;  // count, address 0000, type 00
    std::string line = ":10000000";
    for (int i = 0; i < 16; ++i) {
        sum = std::uint8_t(sum + 0x20 + i);
        line += IntToHex(0x20 + i, 2);
    }
    line += IntToHex(std::uint8_t(-sum), 2);
    std::ofstream(Path) << line << "\n:00000001FF\n";
    return Path;
}

// The firmware file an instrument looks for beside the program, there for good: the parallel
// shards of one test program share that folder, so removing it, or a reader meeting it half
// written, would fail another shard's connect. Written under a name of this process's own and
// renamed over, so every reader meets a whole file.
inline std::string FirmwareBesideProgram(const std::string& Name) {
    const std::filesystem::path folder = std::filesystem::path(GetExePath()).parent_path();
    const std::filesystem::path own = folder / (Name + "." + std::to_string(getpid()) + ".part");
    WriteFirmwareFile(own.string());
    std::filesystem::rename(own, folder / Name);
    return (folder / Name).string();
}

} // namespace pellion::testing
