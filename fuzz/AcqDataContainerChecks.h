#pragma once
// What every fuzz target that reads into a data container checks of what it read.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/data/UAcqDataCntnr.h"

#include <cstddef>
#include <cstdint>

namespace pellion::fuzz {

// Every resonance's sections count its points, and its values hold them all.
inline void CheckContainer(TAcqDataContainer& Container) {
    for (const auto& res : Container.Xtals().Resonances()) {
        std::int64_t points = 0;
        for (const TAcqSection& s : res->AcqSections())
            points += s.Length;
        if (res->AcqSectionCount() != std::int32_t(res->AcqSections().size()))
            Fail("a section count that differs from the sections");
        if (res->AcqSectionCount() > 0 && points != res->Series().Count())
            Fail("sections that do not count the points");
        if (res->Series().Count() > 0 && res->Series().AcqFreqs().size() < std::size_t(res->Series().Count()))
            Fail("fewer stored frequencies than points");
    }
}

} // namespace pellion::fuzz
