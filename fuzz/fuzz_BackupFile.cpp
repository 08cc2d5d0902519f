// Reads the input as a backup file (.~pd). The reader never raises (a file it cannot read
// gives false), never loops, never crashes or allocates by a damaged count; whatever it
// recovers has sections that count the points of every resonance.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/data/UBackupRecovery.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace pellion;
using pellion::fuzz::Fail;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string file = pellion::fuzz::WriteInputFile("input.~pd", Data, Size);
    std::unique_ptr<TAcqDataContainer> container;
    bool read = false;
    try {
        read = ReadBackupFile(file, container);
    } catch (const std::exception& E) {
        Fail(std::string("the backup reader raised: ") + E.what());
    }
    if (!container)
        return 0;
    for (const auto& res : container->Xtals().Resonances()) {
        std::int64_t points = 0;
        for (const TAcqSection& s : res->AcqSections())
            points += s.Length;
        if (res->AcqSectionCount() > 0 && points != res->Series().Count())
            Fail("sections that do not count the points");
    }
    // A save must never go over the backup itself.
    if (read && (container->FileName().empty() || container->FileName() == file))
        Fail("a read backup proposes no data file of its own");
    return 0;
}
