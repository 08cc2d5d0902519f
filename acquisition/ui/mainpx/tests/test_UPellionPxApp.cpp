// PellionPx's command line on the program itself: help, version and refusals are answered before
// any window (the child has no display, so a window would end it otherwise), and a later start
// hands over only its files.
#include "acquisition/ui/mainpx/UPellionPxApp.h"

#include "acquisition/ui/mainpx/tests/PellionPxRemote.h"
#include "common/UCmnUtil.h"
#include "testing/TestPaths.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <string>

using namespace pellion;

namespace {

struct TRun {
    int ExitCode = -1;
    std::string Out, Err;
};

TRun RunPellionPx(const QStringList& Args) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");  // no display to open: a start that goes on fails at once
    program.setProcessEnvironment(env);
    program.start(QFile::decodeName(pellion::testing::TestPath("PellionPx")), Args);
    TRun run;
    if (!program.waitForStarted(60000) || !program.waitForFinished(120000)) {
        program.kill();
        program.waitForFinished();
        return run;
    }
    run.ExitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.Out = program.readAllStandardOutput().toStdString();
    run.Err = program.readAllStandardError().toStdString();
    return run;
}

} // namespace

TEST(PellionPxCommandLine, HelpVersionAndUnknownOptionsEndBeforeAnyWindow) {
    // Another test's start would take these runs for left-overs and end them.
    const pellion::testing::TRealProgramLock lock;
    ASSERT_TRUE(lock.Held()) << "another test kept the real programs' lock for 20 minutes";
    struct TCase {
        QStringList Args;
        int ExitCode;
        std::string OutHas;  // empty: nothing on stdout
        std::string ErrHas;  // empty: nothing on stderr
    };
    const TCase cases[] = {
        {{"--help"}, 0, "Usage: PellionPx [--simulate] [FILE.pld ...]", ""},
        {{"--simulate", "data.pld", "--help"}, 0, "--simulate", ""},
        {{"--version"}, 0, "PellionPx " + GetAppVersionStrFull() + "\n", ""},
        {{"--bogus"}, 2, "", "PellionPx: unknown option \"--bogus\""},
        {{"data.pld", "-x"}, 2, "", "unknown option \"-x\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const TRun run = RunPellionPx(c.Args);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        if (c.OutHas.empty())
            EXPECT_EQ(run.Out, "");
        else
            EXPECT_NE(run.Out.find(c.OutHas), std::string::npos) << run.Out;
        if (c.ErrHas.empty())
            EXPECT_EQ(run.Err, "");
        else
            EXPECT_NE(run.Err.find(c.ErrHas), std::string::npos) << run.Err;
    }
}

TEST(PellionPxCommandLine, ALaterStartHandsOverItsFilesFromItsOwnFolderAndNoOption) {
    const TMainPxStart start = ParseMainPxArguments({"--simulate", "a.pld", "/d/b c.pld", "../e.pld"});
    EXPECT_TRUE(start.Simulate);
    EXPECT_EQ(HandOverArguments(start.Files, "/home/u/x"),
              (std::vector<std::string>{"/home/u/x/a.pld", "/d/b c.pld", "/home/u/e.pld"}));
    EXPECT_TRUE(HandOverArguments(ParseMainPxArguments({"--simulate"}).Files, "/home/u").empty());
}
