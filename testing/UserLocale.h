#pragma once
// Chooses the user's number format for the life of a test and restores the one before.

#include "rtl/DelphiRtl.h"

namespace pellion::testing {

class TUserLocale {
public:
    explicit TUserLocale(const TFormatSettings& Settings) : FSaved(UserFormatSettings()) {
        SetUserFormatSettings(Settings);
    }
    // The current format with another decimal separator.
    explicit TUserLocale(char DecimalSeparator) : FSaved(UserFormatSettings()) {
        TFormatSettings settings = FSaved;
        settings.DecimalSeparator = DecimalSeparator;
        SetUserFormatSettings(settings);
    }
    ~TUserLocale() { SetUserFormatSettings(FSaved); }
    TUserLocale(const TUserLocale&) = delete;
    TUserLocale& operator=(const TUserLocale&) = delete;

private:
    TFormatSettings FSaved;
};

} // namespace pellion::testing
