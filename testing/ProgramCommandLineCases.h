#pragma once
// The command line every program answers before its window: "--help" and "--version" print and
// give 0, an unknown option is refused on stderr with 2. Run on a program's main in process: an
// answer that came too late would build a second QApplication beside the test's.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pellion::testing {

inline void ExpectCommandLineAnswers(const std::string& AppName, const std::function<int(int, char**)>& Main) {
    struct TCase {
        std::vector<std::string> Args;
        int ExitCode;
        std::string OutHas;  // empty: nothing on stdout
        std::string ErrHas;  // empty: nothing on stderr
    };
    const TCase cases[] = {
        {{"--help"}, 0, "Usage: " + AppName + "\n", ""},
        {{"--bogus", "--help"}, 0, "--version", ""},
        {{"--version"}, 0, AppName + " ", ""},
        {{"--simulate"}, 2, "", AppName + ": unknown option \"--simulate\""},  // PellionPx's only
        {{"-x"}, 2, "", "unknown option \"-x\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        std::vector<std::string> args{AppName};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int exitCode = Main(static_cast<int>(args.size()), argv.data());
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(exitCode, c.ExitCode);
        if (c.OutHas.empty())
            EXPECT_EQ(out, "");
        else
            EXPECT_NE(out.find(c.OutHas), std::string::npos) << out;
        if (c.ErrHas.empty())
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find(c.ErrHas), std::string::npos) << err;
    }
}

} // namespace pellion::testing
