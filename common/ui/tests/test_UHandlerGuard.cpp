#include "common/ui/UHandlerGuard.h"
#include "common/ui/UOpenDocument.h"

#include "rtl/UCmnTypes.h"
#include "testing/ScriptedUserPrompts.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pellion;
using pellion::testing::TScriptedUserPrompts;

TEST(HandlerGuard, AnEscapingExceptionBecomesAnErrorBoxWithItsMessage) {
    TScriptedUserPrompts prompts;
    EXPECT_TRUE(RunGuarded([] {}));
    EXPECT_FALSE(RunGuarded([] { throw EStrToFloatError("abc is not a valid float."); }));
    EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("disk full"); }));
    EXPECT_FALSE(RunGuarded([] { throw 42; }));
    EXPECT_FALSE(RunGuarded([] { throw EInvalidOp(); }));  // a NaN set point the instrument refuses
    ASSERT_EQ(prompts.Prompts().size(), 4u);
    EXPECT_EQ(prompts.Prompts()[0].Box.Kind, TMsgDlgType::mtError);
    EXPECT_EQ(prompts.MessageTexts(),
              (std::vector<std::string>{"abc is not a valid float.", "disk full", "Unknown error",
                                        "Invalid floating point operation"}));
}

// A click whose handler raises must not unwind through Qt's dispatch.
TEST(HandlerGuard, AGuardedSlotKeepsTheExceptionOnOurSideOfQt) {
    TScriptedUserPrompts prompts;
    QPushButton button;
    int after = 0;
    QObject::connect(&button, &QPushButton::clicked, Guarded([](bool) { throw Exception("Set point refused"); }));
    QObject::connect(&button, &QPushButton::clicked, [&after] { ++after; });
    button.click();
    EXPECT_EQ(after, 1);  // the next slot still ran
    EXPECT_EQ(prompts.MessageTexts(), std::vector<std::string>{"Set point refused"});
}

TEST(HandlerGuard, AGuardedSlotWithParametersGetsTheSignalsArguments) {
    TScriptedUserPrompts prompts;
    QPushButton button;
    button.setCheckable(true);
    std::vector<bool> seen;
    QObject::connect(&button, &QPushButton::toggled, Guarded([&seen](bool Checked) { seen.push_back(Checked); }));
    button.click();
    button.click();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_TRUE(prompts.Prompts().empty());
}

// A program's own handler (the exception report) gets what escaped instead of the box.
class EscapedExceptionHandlerTest : public ::testing::Test {
protected:
    struct TSeen {
        std::string Message, ClassName;
        bool operator==(const TSeen&) const = default;
    };
    EscapedExceptionHandlerTest() {
        SetEscapedExceptionHandler([this](const std::string& Message, const std::string& ClassName) {
            FSeen.push_back({Message, ClassName});
        });
    }
    ~EscapedExceptionHandlerTest() override { SetEscapedExceptionHandler(nullptr); }
    std::vector<TSeen> FSeen;
    TScriptedUserPrompts FPrompts;
};

TEST_F(EscapedExceptionHandlerTest, TheInstalledHandlerGetsMessageAndClassAndNoBoxShows) {
    EXPECT_FALSE(RunGuarded([] { throw EStrToFloatError("abc is not a valid float."); }));
    EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("disk full"); }));
    EXPECT_FALSE(RunGuarded([] { throw 42; }));
    try {
        throw EInvalidOp();
    } catch (...) {
        ReportCurrentException();  // what a handler with its own catch does
    }
    EXPECT_EQ(FSeen, (std::vector<TSeen>{{"abc is not a valid float.", "EStrToFloatError"},
                                         {"disk full", "std::runtime_error"},
                                         {"Unknown error", "int"},
                                         {"Invalid floating point operation", "EInvalidOp"}}));
    EXPECT_TRUE(FPrompts.Prompts().empty());
}

TEST_F(EscapedExceptionHandlerTest, RemovingTheHandlerBringsBackTheBox) {
    SetEscapedExceptionHandler(nullptr);
    EXPECT_FALSE(RunGuarded([] { throw Exception("Set point refused"); }));
    EXPECT_TRUE(FSeen.empty());
    EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{"Set point refused"});
}

// A report that fails, or an exception while one is being reported (its dialog runs the event
// loop), still reaches the user as the plain box: never lost, never a loop of reports.
TEST_F(EscapedExceptionHandlerTest, AFailingOrBusyHandlerFallsBackToTheBox) {
    SetEscapedExceptionHandler([this](const std::string& Message, const std::string& ClassName) {
        FSeen.push_back({Message, ClassName});
        RunGuarded([] { throw Exception("Timer fault while reporting"); });
        throw Exception("Disk full while reporting");
    });
    EXPECT_FALSE(RunGuarded([] { throw Exception("Range check error"); }));
    EXPECT_EQ(FSeen, (std::vector<TSeen>{{"Range check error", "Exception"}}));
    EXPECT_EQ(FPrompts.MessageTexts(), (std::vector<std::string>{"Timer fault while reporting", "Range check error"}));
    // The next escape is reported again.
    EXPECT_FALSE(RunGuarded([] { throw Exception("Second fault"); }));
    EXPECT_EQ(FSeen.size(), 2u);
}

// The offscreen platform opens no documents: the refusal is reported, not swallowed.
TEST(OpenDocument, ARefusalOfTheDesktopRaisesWithTheFileName) {
    try {
        OpenDocumentWithDesktop("/nonexistent/export.xlsx");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Could not open /nonexistent/export.xlsx with the program the desktop uses for it.");
    }
}
