/*
 * Checks what a bug report gathers from the running program. The instrument facts are taken only
 * from a ready current controller. A collected report holds the message, the exception class, the
 * stacks, the version and the moment of collection. The first test goes through the
 * chamber-controller fixture and the GUI; the second needs no instrument.
 */
#include "acquisition/control/reports/UBugReportFacts.h"

#include "acquisition/control/controllers/FAcqCtrlrKm.h"
#include "acquisition/control/controllers/USystemMngr.h"
#include "acquisition/control/controllers/tests/ChamberCtrlrFixture.h"

#include <gtest/gtest.h>

namespace pellion::testing {
namespace {

// The instrument line and the error log come from the current controller only once it is
// ready; a controller still being made gives the "not initialized" report.
TEST_F(ChamberCtrlrTest, TheReportTakesTheReadyControllersSerialAndErrorLog) {
    ASSERT_EQ(Instr().Connect(), 1);
    // A controller that is made but not yet initialised is current, and it must not count as
    // ready.
    auto km = Make<TfrmAcqCtrlrKm>();
    CurrentAcqCtrlr = km;
    EXPECT_FALSE(CurrentBugReportController().Ready);
    EXPECT_EQ(BugReportInstrumentLine(CurrentBugReportController()), "Instrument not initialized");
    // Initialize runs through the GUI, after which the controller reports ready.
    RunGui([&] { km->Initialize(); });
    const TBugReportController c = CurrentBugReportController();
    // The values are read before the current controller is dropped. Dropping it must then make the
    // facts not ready (checked below).
    CurrentAcqCtrlr.reset();
    ASSERT_TRUE(c.Ready);
    EXPECT_EQ(c.InstrumentSerialNumber, km->InstrumentSerialNumber());
    EXPECT_FALSE(c.InstrumentSerialNumber.empty());
    EXPECT_EQ(c.ErrorLogFileName, km->ErrorLogFileName());
    // The line uses the trimmed serial, while the fact itself keeps the serial as the controller
    // gives it.
    EXPECT_EQ(BugReportInstrumentLine(c), "Instrument serial:" + Trim(km->InstrumentSerialNumber()));
    EXPECT_FALSE(CurrentBugReportController().Ready);
}

TEST(BugReportFacts, TheReportCarriesTheMomentsStacksVersionAndTime) {
    const TDateTime before = Now();
    const TBugReport r = CollectBugReport("Range check error", "ERangeError");
    EXPECT_EQ(r.Message, "Range check error");
    EXPECT_EQ(r.ExceptionClass, "ERangeError");
    // rfind at position 0 checks that the stacks start with the main thread's heading.
    EXPECT_EQ(r.ThreadStacks.rfind("StackTrace for Main thread\r\n", 0), 0u) << r.ThreadStacks;
    EXPECT_EQ(r.ProgramVersion, BugReportProgramVersion());
    // The time is taken during collection, so it cannot be earlier than the moment read just
    // before the call.
    EXPECT_GE(r.Time, before);
    EXPECT_FALSE(r.Controller.Ready);
}

} // namespace
} // namespace pellion::testing
