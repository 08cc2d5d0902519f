#pragma once
// A button disabled while its handler runs and enabled again however the handler ends: the
// parameter windows' record buttons.

namespace pellion {

class TButtonDisabled {
public:
    explicit TButtonDisabled(bool& Enabled) : FEnabled(Enabled), FWas(Enabled) { FEnabled = false; }
    ~TButtonDisabled() { FEnabled = FWas; }
    TButtonDisabled(const TButtonDisabled&) = delete;
    TButtonDisabled& operator=(const TButtonDisabled&) = delete;

private:
    bool& FEnabled;
    bool FWas;
};

} // namespace pellion
