/*
 * Checks TLinkLibraryBinding: stub entries before binding, and binding against fake link-library
 * builds that each leave out a different set of exports. Each case fixes the result code, the
 * Error or Warning boxes raised, whether the binding counts as bound, and which library index it
 * picked. It also checks that a second bind is quiet and that absent exports become stubs while
 * present ones reach the library. It covers folders with no usable library, a relative folder, and
 * the real link library, which must bind fully and without messages.
 */
#include "acquisition/core/instrument/KR_HwLib.h"

#include "testing/TempHome.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace pellion;

namespace {

// Collects the boxes instead of showing them.
class TRecordingNotifier : public IMessageNotifier {
public:
    void ShowMessage(const std::string& Text, const std::string& Caption) override {
        // Keeps text and caption apart, so cases can compare both fields of each box.
        Messages.push_back({Text, Caption});
    }
    std::vector<TNotifiedMessage> Messages;
};

std::string FakeFolder(const std::string& Case) { return std::string(pellion::testing::TestPath("FakeLibraries")) + "/" + Case; }

// -100 means the loaded library has no FakeDebugLevel export at all, as in a library that is not
// one of the fakes. That keeps it apart from the fake's own -1 for never called.
std::int32_t FakeDebugLevel(const TLinkLibraryBinding& Binding) {
    auto level = Binding.Library().function<std::int32_t()>("FakeDebugLevel");
    return level ? level() : -100;
}

} // namespace

TEST(LinkLibraryBinding, EveryEntryAnswersUnsupportedBeforeBinding) {
    TLinkLibraryBinding binding;
    const TLinkEntries& link = binding.Entries();
    // Every unbound entry answers -27 instead of calling through an empty pointer.
    EXPECT_EQ(link.DeviceConnect("KSUSB-0"), -27);
    EXPECT_EQ(link.DeviceDisconnect(), -27);
    std::uint32_t trace = 7;
    EXPECT_EQ(link.TraceValue(&trace), -27);
    EXPECT_EQ(trace, 7u);  // the stub touches nothing
    EXPECT_FALSE(binding.Bound());
    EXPECT_EQ(binding.Index(), -1);
}

// One fake build, with the bind result, the exact boxes in order, and the debug level the library
// saw.
struct TBindCase {
    const char* folder;
    std::int32_t result;
    std::vector<TNotifiedMessage> messages;
    std::int32_t debugLevel;  // what SetDebugLevel received (-1: never called)
};

namespace pellion {
// Declared in namespace pellion, so googletest finds it by argument-dependent lookup and prints
// mismatched messages as caption and text.
void PrintTo(const TNotifiedMessage& M, std::ostream* Os) { *Os << M.Caption << ": " << M.Text; }
} // namespace pellion

TEST(LinkLibraryBinding, ResultCodesAndMessagesOfFakeLibraries) {
    // Missing required exports give Error boxes and a negative result, while missing optional ones
    // give Warnings only. The trace entry warns but still fails the bind with -31.
    const std::vector<TBindCase> cases = {
        {"complete", 1, {}, 1},
        {"one_missing", -15, {{"No SetDACsoPRly-Function", "Error"}}, 1},
        // The last missing required export decides; SetDebugLevel is then a stub.
        {"several_missing",
         -328,
         {{"No Connect-Function", "Error"},
          {"No Close-Function", "Error"},
          {"No SetDebugLevel-Function", "Error"},
          {"No DevFormatDataI2C-function", "Error"}},
         -1},
        {"optional_missing", 1, {{"No ProbeChamber-function", "Warning"}, {"No ChamberIo-function", "Warning"}}, 1},
        {"trace_missing", -31, {{"No GetTraceValue-function", "Warning"}}, 1},
        {"format_missing", -328, {{"No DevFormatDataI2C-function", "Error"}}, 1},
    };
    for (const TBindCase& c : cases) {
        SCOPED_TRACE(c.folder);
        TLinkLibraryBinding binding;
        TRecordingNotifier notifier;
        EXPECT_EQ(binding.Bind(FakeFolder(c.folder), notifier), c.result);
        EXPECT_EQ(notifier.Messages, c.messages);
        // Every case counts as bound, even with required exports absent, and uses the first
        // library.
        EXPECT_TRUE(binding.Bound());
        EXPECT_EQ(binding.Index(), 1);
        // Binding passes level 1 to SetDebugLevel whenever that export is present.
        EXPECT_EQ(FakeDebugLevel(binding), c.debugLevel);

        // A second bind is quiet and succeeds, however the first went.
        TRecordingNotifier second;
        // Once bound, Bind answers 1 at once without looking at the folder again or raising a box.
        EXPECT_EQ(binding.Bind(FakeFolder(c.folder), second), 1);
        EXPECT_TRUE(second.Messages.empty());
    }
}

TEST(LinkLibraryBinding, MissingExportsAnswerUnsupportedAndTheOthersReachTheLibrary) {
    TLinkLibraryBinding binding;
    TRecordingNotifier notifier;
    binding.Bind(FakeFolder("several_missing"), notifier);
    // The absent connect, disconnect and debug-level entries became stubs that answer -27. Entries
    // the library does export reach the fake and answer its 1.
    EXPECT_EQ(binding.Entries().DeviceConnect("KSUSB-0"), -27);
    EXPECT_EQ(binding.Entries().DeviceDisconnect(), -27);
    EXPECT_EQ(binding.Entries().SetDebugLevel(3), -27);
    EXPECT_EQ(binding.Entries().DeviceStatus(nullptr, 0), 1);
    EXPECT_EQ(binding.Entries().DeviceSetMode(0), 1);
}

TEST(LinkLibraryBinding, TheSecondLibraryWinsWhenBothArePresent) {
    TLinkLibraryBinding binding;
    TRecordingNotifier notifier;
    // Both fake libraries sit in one folder; the binding picks the second, as both its index and
    // the fake's own number show.
    EXPECT_EQ(binding.Bind(FakeFolder("both"), notifier), 1);
    EXPECT_EQ(binding.Index(), 2);
    auto number = binding.Library().function<std::int32_t()>("FakeLibraryNumber");
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number(), 2);
}

TEST(LinkLibraryBinding, NoLibraryGivesZeroAndOneBoxEachTime) {
    pellion::testing::TTempFolder empty;
    TLinkLibraryBinding binding;
    TRecordingNotifier notifier;
    // An empty folder answers 0 with one "No Library" box and leaves every entry stubbed.
    EXPECT_EQ(binding.Bind(empty.Root(), notifier), 0);
    EXPECT_EQ(notifier.Messages, (std::vector<TNotifiedMessage>{{"No Library", "Error"}}));
    EXPECT_FALSE(binding.Bound());
    EXPECT_EQ(binding.Index(), -1);
    EXPECT_EQ(binding.Entries().DeviceConnect("KSUSB-0"), -27);
    // Not bound, so a later attempt looks again (and reports again).
    EXPECT_EQ(binding.Bind(empty.Root(), notifier), 0);
    // The second attempt raised its own box, so each failed bind reports once.
    EXPECT_EQ(notifier.Messages.size(), 2u);
}

TEST(LinkLibraryBinding, AFileThatIsNoLibraryCountsAsNoLibrary) {
    pellion::testing::TTempFolder folder;
    // One file with text that is no ELF image and one empty file. Neither loads, so the binding
    // reports the same as for an empty folder.
    std::ofstream(folder.Path("libkslnk01.so")) << "not an ELF file";
    std::ofstream(folder.Path("libkslnk02.so")) << "";
    TLinkLibraryBinding binding;
    TRecordingNotifier notifier;
    EXPECT_EQ(binding.Bind(folder.Root(), notifier), 0);
    EXPECT_EQ(notifier.Messages, (std::vector<TNotifiedMessage>{{"No Library", "Error"}}));
    EXPECT_FALSE(binding.Library().loaded());
}

TEST(LinkLibraryBinding, ARelativeFolderIsNeverSearched) {
    TLinkLibraryBinding binding;
    TRecordingNotifier notifier;
    // The relative form of a folder that does hold a complete library.
    EXPECT_EQ(binding.Bind("acquisition/core/fakes/complete", notifier), 0);
    EXPECT_FALSE(binding.Bound());
}

TEST(LinkLibraryBinding, TheRealLinkLibraryBindsWholeAndQuietly) {
    TLinkLibraryBinding binding;
    TRecordingNotifier notifier;
    EXPECT_EQ(binding.Bind(pellion::testing::TestPath("LinkLibraryFolder"), notifier), 1);
    EXPECT_TRUE(notifier.Messages.empty());
    EXPECT_EQ(binding.Index(), 1);
    // Bound for real: an export that works without a device answers as the library does.
    std::uint8_t status[KSLNK_STATUS_BLOCK_SIZE] = {};
    // Without a device, the real library returns the full status block size for a status read and
    // KSLNK_NOT_OPEN for a mode change.
    EXPECT_EQ(binding.Entries().DeviceReadStatus(status, sizeof status), KSLNK_STATUS_BLOCK_SIZE);
    EXPECT_EQ(binding.Entries().DeviceSetMode(0), KSLNK_NOT_OPEN);
}
