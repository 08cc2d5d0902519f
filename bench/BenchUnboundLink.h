#pragma once
// The link library binding of a simulated instrument: it binds nothing.

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"

namespace pellion::bench {

class TUnboundLink : public ILinkEntrySource {
public:
    std::int32_t Bind() override { return 0; }
    bool Bound() const override { return false; }
    const TLinkEntries& Entries() const override { return FEntries; }

private:
    TLinkEntries FEntries;
};

} // namespace pellion::bench
