/*
 * Builds the data window's caption for each timer tick and keeps the blink phase of the search
 * text between ticks.
 */
#include "acquisition/control/datawindow/UAcqDataCntnrCaption.h"

#include "common/UCmnUtil.h"

namespace pellion {

void TAcqDataCaptionTicker::SetResUpForFandDFinding(bool Value) {
    FResUpForFandDFinding = Value;
    FOddTimerResUpForFAndD = false;
}

std::string TAcqDataCaptionTicker::TickCaption(double ElapsedDays) {
    std::string caption = FBaseCaption;
    if (FElapsedTimeInCaption)
        caption += " Elapsed time: " + DaysToHMSStr(ElapsedDays);
    if (FResUpForFandDFinding) {
        // The phase flips before it is tested, so after the setter, ticks 1, 3, 5 show the text
        // and ticks 2, 4 do not.
        FOddTimerResUpForFAndD = !FOddTimerResUpForFAndD;
        if (FOddTimerResUpForFAndD)
            caption += FindingResonanceText;
    }
    return caption;
}

} // namespace pellion
