/*
 * Makes fresh column identities and maps each value format to the code the analysis program
 * stores. The identity's index comes from a program-wide atomic counter, so concurrent calls get
 * distinct indexes.
 */
#include "acquisition/core/data/UDataColumnFormatCommon.h"

#include "common/UCmnUtil.h"

#include <atomic>

namespace pellion {

namespace {

// Column ids only need to differ within one program run.
std::atomic<std::int32_t> columnIndexCounter{0};

} // namespace

TColumnID NewColumnID() {
    TColumnID id;
    id.Time = TickNow();
    // fetch_add returns the value before the increment, so the first call yields 1.
    id.Index = columnIndexCounter.fetch_add(1) + 1;
    return id;
}

std::int32_t ValueFormatCode(TValueFormat Format) {
    switch (Format) {
    case TValueFormat::vfFixed:
        return 11;
    case TValueFormat::vfExponent:
        return 12;
    case TValueFormat::vfGeneral:
        return 13;
    case TValueFormat::vfString:
        return 30;
    }
    throw Exception("Undefined value format");
}

} // namespace pellion
