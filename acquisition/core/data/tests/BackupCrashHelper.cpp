// Helper program of the backup crash test: runs the seeded acquisition of a four-sensor
// container and writes a backup record after each step into the user data folder (HOME and
// XDG come from the test), reporting "<k>\n" on stdout once record k is on the disk. With
// "tear" each record is gathered in small pieces, as a long record is, and each piece goes out
// in two writes with a pause between, so that a kill can fall inside a record. Runs until it is
// killed or has written Steps records.
//   BackupCrashHelper <seed> <steps> <tear|whole>

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/data/tests/BackupCrashScenario.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace pellion;

namespace {

// Called on the backup's writer thread.
class TTearingAppender : public TBackupAppender {
public:
    void Append(TFileStream& File, const TMemoryStream& Record) override {
        if (Record.Size() < 2) {
            TBackupAppender::Append(File, Record);
            return;
        }
        const std::int64_t half = Record.Size() / 2;
        File.WriteBuffer(Record.Memory(), half);
        File.FlushBuffers();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        File.WriteBuffer(Record.Memory() + half, Record.Size() - half);
        File.Sync();
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const auto seed = std::uint32_t(std::strtoul(argv[1], nullptr, 10));
    const int steps = std::atoi(argv[2]);
    InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
    auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    if (std::string(argv[3]) == "tear") {
        kt->SetBackupAppender(std::make_shared<TTearingAppender>());
        kt->SetBackupPieceBytes(256);
    }
    testing::TBackupCrashScenario scenario(seed);
    scenario.Start(*kt);
    kt->InitiateAcquisition();
    for (int k = 1; k <= steps; ++k) {
        scenario.Step(*kt);
        kt->SaveBackupData();
        if (!kt->BackupFileInitiated())
            return 1;
        const std::string line = std::to_string(k) + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != ssize_t(line.size()))
            return 1;
    }
    kt->FinalizeAcquisition();
    return 0;
}
