/*
 * Table tests for the update check's pure rules: how version text is normalised and compared, what
 * the window says after a check, which status codes are kept, and which files and lines the
 * download and notes follow.
 */
#include "acquisition/control/reports/UWebUpdateRules.h"

#include <gtest/gtest.h>

using namespace pellion;

TEST(WebUpdateRules, VersionTextTakesPointsAndLosesOneTrailingZero) {
    struct Case { const char* text; const char* normalized; };
    for (const Case& c : {Case{"4,1,2,0", "4.1.2"}, Case{"4.1.2.0", "4.1.2"}, Case{"4.1.0.0", "4.1.0"},
                          Case{"4.1.2.3", "4.1.2.3"}, Case{"4.1.20", "4.1.20"}, Case{"", ""}, Case{".0", ""}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NormalizeUpdateVersion(c.text), c.normalized);
    }
}

TEST(WebUpdateRules, NewerComparesPartsAsNumbersWithMissingPartsAsZero) {
    struct Case { const char* text; const char* app; bool newer; };
    // Leading zeros do not matter ("04" equals "4"). An empty text is never newer, yet anything is
    // newer than an empty app version.
    for (const Case& c : {Case{"4.1.2", "4.1.2", false}, Case{"4.1.10", "4.1.9", true}, Case{"4.1.9", "4.1.10", false},
                          Case{"5", "4.9.9", true}, Case{"4.1", "4.1.0", false}, Case{"4.1.0.1", "4.1.0", true},
                          Case{"04.1.2", "4.1.2", false}, Case{"", "4", false}, Case{"4", "", true},
                          Case{"4..1", "4.0.0", true}}) {
        SCOPED_TRACE(std::string(c.text) + " vs " + c.app);
        EXPECT_EQ(IsNewerVersion(c.text, c.app), c.newer);
    }
}

// What the window says after a check, for the program at 4.1.2.
TEST(WebUpdateRules, VerdictAfterACheck) {
    struct Case {
        bool connected;
        const char* version;  // the control file's, as written
        const char* status;
        bool newer;
        const char* info;
        bool hide;
    };
    const Case cases[] = {
        {true, "4,1,2,0", "", false, "There is no newer version available.", true},
        {true, "4.1.1", "", false, "There is no newer version available.", true},
        {true, "4,1,3,0", "", true, "Version 4.1.3 is available for download.", false},
        {false, "4.1.3", "", false, "Operation failed: could not establish an internet connection.", true},
        {true, "", "The update information is not signed with the release key", false,
         "Failed to check for new version. The update information is not signed with the release key.\r\nPlease try later.",
         true},
        {true, "", "", false, "Failed to check for new version. \r\nPlease try later.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        // The control file's version is normalised first, as the model does, before it is judged
        // against "4.1.2".
        const TUpdateCheckVerdict v = UpdateCheckVerdict(c.connected, NormalizeUpdateVersion(c.version), c.status, "4.1.2");
        EXPECT_EQ(v.Newer, c.newer);
        EXPECT_EQ(v.Info, c.info);
        EXPECT_EQ(v.HideInstallControls, c.hide);
    }
}

TEST(WebUpdateRules, OnlyTheFailureStatusesAreKept) {
    // Every code from 0 to 256 is checked, so any extra kept code or any dropped one fails the
    // test.
    for (int code = 0; code <= 256; ++code) {
        const bool kept = code == 1 || code == 2 || code == 8 || code == 9 || code == 10 || code == 11 || code == 16 ||
                          code == 17 || code == 255;
        EXPECT_EQ(IsStatusOfInterest(code), kept) << code;
    }
}

TEST(WebUpdateRules, ProgressFollowsThePackageAndSkipsWhatIsNew) {
    EXPECT_TRUE(FollowsFileProgress("pellionpx_4.1.2_amd64.deb"));
    // The ".deb" mark is matched regardless of case.
    EXPECT_TRUE(FollowsFileProgress("PELLIONPX.DEB"));
    EXPECT_FALSE(FollowsFileProgress(".deb"));  // the mark must follow a name
    EXPECT_FALSE(FollowsFileProgress("whatsnew.txt"));
    EXPECT_FALSE(FollowsFileProgress("setup.exe"));
    EXPECT_TRUE(IsWhatIsNewFile("What is new in 4.1.2"));
    EXPECT_FALSE(IsWhatIsNewFile("PellionPx installer"));
    EXPECT_TRUE(IsPageNotFoundLine("<h1>Page Not Found</h1>"));
    EXPECT_FALSE(IsPageNotFoundLine("Faster search"));
}
