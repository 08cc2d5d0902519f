#pragma once
// What the exception report's dialog shows and offers: the message, where the report was saved
// (or why it could not be), Send (per the settings rule; it opens the user's mail program), and
// the choice between going on and closing the program. Also the start-up's word about a report
// made from the previous run's fatal signal.
// GUI thread only (plain values).

#include "acquisition/control/reports/UBugReport.h"
#include "acquisition/control/reports/UBugReportSettings.h"

#include <string>

namespace pellion {

enum class TBugReportChoice { brcContinue, brcClose };

struct TBugReportDialogModel {
    std::string Message;
    TBugReportFiles Files;
    std::string SaveError;  // not empty when the report could not be saved
    TBugReportSettings Settings;

    std::string Caption() const { return "PellionPx"; }
    std::string IntroText() const { return "An error occurred in PellionPx:"; }
    std::string SavedInText() const;
    // Nothing to send when nothing was saved.
    bool SendVisible() const { return SaveError.empty() && BugReportOffersSend(Settings); }
    // "Automatic sending": Send is the default button (there is no transport of our own).
    bool SendIsDefault() const { return SendVisible() && Settings.AutomaticSending; }
    std::string MailTo() const { return BugReportMailTo(Files.ArchiveFileName); }
    std::string SendFailedText() const;
};

// The start-up's information after packing a previous run's fatal-signal note.
std::string PreviousFatalSignalText(const TBugReportFiles& Files);

} // namespace pellion
