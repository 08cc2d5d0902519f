/*
 * Checks the bug-report dialog model. Send must be offered as the report settings say, but only
 * once the report was saved. The model's texts must name the saved report and archive, or give the
 * save error. The model is filled directly, then its answers are read.
 */
#include "acquisition/control/reports/UBugReportDialogModel.h"

#include <gtest/gtest.h>

namespace pellion {
namespace {

// The fields are the message, the saved report and archive paths, an empty save error, and the
// settings. An empty save error means the report counts as saved.
TBugReportDialogModel Saved(TBugReportSettings Settings) {
    return {"Range check error", {"/home/u/PellionPx bug report 2026-03-01.mbr", "/home/u/PellionPx bug files.zip"}, "",
            Settings};
}

TEST(BugReportDialogModel, SendIsOfferedAsTheSettingsSayAndOnlyForASavedReport) {
    struct Case {
        TBugReportSettings settings;
        bool saved, visible, isDefault;
    };
    // Settings are given as {automatic sending, send button visible, screenshot depth}. Automatic
    // sending makes Send visible and the default. A visible button alone makes it visible but not
    // the default. Neither hides it, and so does a save error, whatever the settings say.
    for (const Case& c : {Case{{true, false, 0}, true, true, true}, Case{{false, true, 0}, true, true, false},
                          Case{{false, false, 8}, true, false, false}, Case{{true, false, 0}, false, false, false},
                          Case{{false, true, 8}, false, false, false}}) {
        TBugReportDialogModel m = Saved(c.settings);
        if (!c.saved)
            m.SaveError = "No space left on device";
        EXPECT_EQ(m.SendVisible(), c.visible);
        EXPECT_EQ(m.SendIsDefault(), c.isDefault);
    }
}

TEST(BugReportDialogModel, TheTextsNameTheFilesOrWhyThereAreNone) {
    TBugReportDialogModel m = Saved({});
    EXPECT_EQ(m.SavedInText(), "A bug report was saved in /home/u/PellionPx bug report 2026-03-01.mbr\n"
                               "The files to send to Veltrix are in /home/u/PellionPx bug files.zip");
    EXPECT_EQ(m.SendFailedText(), "No mail program could be opened. Please send the file "
                                  "/home/u/PellionPx bug files.zip to support@veltrix.com.");
    // The address comes from the archive path only, the same as calling BugReportMailTo with it
    // directly.
    EXPECT_EQ(m.MailTo(), BugReportMailTo("/home/u/PellionPx bug files.zip"));
    m.SaveError = "No space left on device";
    EXPECT_EQ(m.SavedInText(), "The bug report could not be saved: No space left on device");
    // The fatal-signal text names only the archive, not the report file.
    EXPECT_EQ(PreviousFatalSignalText(m.Files), "PellionPx ended on a fatal error the last time it ran. A bug report "
                                                "about it was saved in /home/u/PellionPx bug files.zip");
}

} // namespace
} // namespace pellion
