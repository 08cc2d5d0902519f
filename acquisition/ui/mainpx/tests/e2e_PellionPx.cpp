// The whole PellionPx program driven from outside under Xvfb (run by xvfb-run): a fresh home,
// the simulated four-sensor instrument at 50 times real time (20 in a sanitized build), a
// measurement started and stopped by remote control, then saved, closed, opened again by a
// second start, exported and the program ended through its menu, all by keys to its windows as
// a user would press them.
// A screen picture after each step goes to screenshots/. The GUI thread's longest stall and the
// resident memory during the acquisition are printed (not asserted).
#include "acquisition/control/dialogs/UPellionPxUserSettings.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/UBackupRecovery.h"
#include "acquisition/core/data/UResonancesXtals.h"
#include "acquisition/core/instrument/UKSeriesSoftInstr.h"
#include "acquisition/core/series/UPellionFastVtSeries.h"
#include "acquisition/ui/mainpx/FMainPx.h"
#include "common/ui/TellTail.h"
#include "acquisition/ui/mainpx/tests/PellionPxRemote.h"
#include "testing/Sanitizers.h"
#include "testing/TempHome.h"
#include "testing/TestPaths.h"

#include <QClipboard>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QMimeData>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace pellion;
using pellion::testing::FilesEndingWith;
using pellion::testing::SteadyMs;
using pellion::testing::TRemote;
using pellion::testing::WaitFor;
namespace fs = std::filesystem;

namespace {

constexpr double ClockRate = pellion::testing::TestClockRate;
// Eleven minutes of the program's clock, for its ten-minute backup. Two under the sanitizers,
// without the backup: the eleven cost a sanitized program some 50 s of processor time, for a
// backup that the plain tree's run and the controller's backup tests under the sanitizers check.
constexpr bool WaitsForTheBackup = !PELLION_UNDER_SANITIZER;
constexpr std::int64_t AcquisitionClockMs = (WaitsForTheBackup ? 11 : 2) * 60 * 1000;
constexpr int MinuteMs = 60 * 1000;
constexpr const char* GuardName = "{761B040A-FCAE-4B51-A0CD-52813DAD2730}";
constexpr const char* MainTitle = "Simulation mode";
constexpr const char* SetupTitle = "Measurement setup";
constexpr const char* SaveTitle = "Save acquisition data";
constexpr const char* ExportTitle = "Export data";
constexpr const char* ExportFileTitle = "Save As";
constexpr const char* NoteTitle = "Measurement error";

// A tool's standard output; empty when it failed.
std::string Run(const QString& Program, const QStringList& Args) {
    QProcess tool;
    tool.start(Program, Args);
    if (!tool.waitForFinished(MinuteMs) || tool.exitCode() != 0)
        return {};
    return tool.readAllStandardOutput().toStdString();
}

// The first X window whose name matches Pattern (a regular expression); empty when none.
std::string FindWindow(const std::string& Pattern) {
    std::istringstream ids(Run("xdotool", {"search", "--onlyvisible", "--name", QString::fromStdString(Pattern)}));
    std::string id;
    ids >> id;
    return id;
}

std::string WaitForWindow(const std::string& Pattern, int LimitMs = 2 * MinuteMs) {
    std::string id;
    WaitFor([&] { return !(id = FindWindow(Pattern)).empty(); }, LimitMs);
    return id;
}

// Keys to the window found by its title: focused first, then typed as a user would.
bool Keys(const std::string& Window, const QStringList& Keys) {
    if (Window.empty())
        return false;
    Run("xdotool", {"windowfocus", "--sync", QString::fromStdString(Window)});
    Run("xdotool", QStringList{"key", "--clearmodifiers", "--delay", "60"} + Keys);
    return true;
}

void Screenshot(const std::string& Name) {
    QDir folder = QDir::current();
    folder.mkpath(QStringLiteral("screenshots"));
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString path = folder.filePath(QStringLiteral("screenshots/e2e_PellionPx_") + QString::fromStdString(Name) +
                                         QStringLiteral(".png"));
    EXPECT_TRUE(screen.save(path)) << path.toStdString();
}

// The program shows its connection note by itself (at a fast clock a loaded machine's captures
// time out now and then), and without a window manager the note takes the keyboard: what was
// typed for a window may land in the note instead. So a step is done again while its window
// is still open and what it should bring has not come.
bool RepeatUntil(const std::string& Title, const std::function<void(const std::string&)>& Act,
                 const std::function<bool()>& Done) {
    for (int attempt = 0; attempt < 5 && !Done(); ++attempt) {
        // Gone only when no search finds it for a while: one search can miss a window that is
        // there while the program's other windows come and go.
        const std::string window = WaitForWindow(Title, 3000);
        if (window.empty())
            break;  // gone: what it brings is on its way
        if (attempt > 0)
            std::printf("Again at \"%s\" (attempt %d)\n", Title.c_str(), attempt + 1);
        Act(window);
        WaitFor([&] { return Done() || FindWindow(Title).empty(); }, 30000);
    }
    return WaitFor(Done, 2 * MinuteMs);
}

// A file dialog's answer has come: the dialog is gone and the file there.
std::function<bool()> FileCame(const std::string& Title, const std::string& Path) {
    return [Title, Path] { return fs::exists(Path) && FindWindow(Title).empty(); };
}

// The clipboard's text as this process serves it, noting when another program asked for it.
class TServedText : public QMimeData {
public:
    TServedText(const QString& Text, std::shared_ptr<bool> Asked) : FAsked(std::move(Asked)) { setText(Text); }

protected:
    QVariant retrieveData(const QString& MimeType, QMetaType Type) const override {
        *FAsked = true;
        return QMimeData::retrieveData(MimeType, Type);
    }

private:
    std::shared_ptr<bool> FAsked;
};

// Ctrl+A and Ctrl+V of Text in the window: one key puts all of it in, where typed keys can be
// lost to a window that opens meanwhile (a file dialog's completer, the connection note).
// True when the window's program took the text from the clipboard.
bool PasteText(const std::string& Window, const std::string& Text) {
    auto asked = std::make_shared<bool>(false);
    QGuiApplication::clipboard()->setMimeData(new TServedText(QString::fromStdString(Text), asked));
    Keys(Window, {"ctrl+a", "ctrl+v"});
    return WaitFor([&] { return *asked; }, 10000);  // pumps, so the request is answered
}

// The name pasted, Return: a file dialog's answer, done when the dialog is gone and the file
// there. Pasted only while no connection note is open (it takes the keyboard), and Return only
// when the dialog took the name and no note came meanwhile; otherwise the next turn pastes again.
bool EnterFileName(const std::string& Title, const std::string& Path, const std::string& Picture) {
    const auto noNote = [] { return FindWindow(NoteTitle).empty(); };
    return RepeatUntil(
        Title,
        [&](const std::string& Dialog) {
            WaitFor(noNote, MinuteMs);  // it closes itself after its count-down
            const bool pasted = PasteText(Dialog, Path);
            Screenshot(Picture);
            if (pasted && noNote())
                Keys(Dialog, {"Return"});
            else
                std::printf("The name \"%s\" did not reach the dialog; again\n", Path.c_str());
        },
        FileCame(Title, Path));
}

// Return in a file dialog: its proposed name taken, done when the dialog is gone and the file
// at Path, so the proposal is checked too.
bool AcceptProposedName(const std::string& Title, const std::string& Path, const std::string& Picture) {
    return RepeatUntil(
        Title,
        [&](const std::string& Dialog) {
            Screenshot(Picture);
            Keys(Dialog, {"Return"});
        },
        FileCame(Title, Path));
}

// The names a folder holds, for a failure message: a file saved under another name than the
// one typed shows there.
std::string Listing(const std::string& Folder) {
    std::string names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(Folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names += " \"" + it->path().filename().string() + "\"";
    return names.empty() ? " nothing" : names;
}

struct THeartbeatLine {
    std::int64_t EndMs = 0, GapMs = 0, RssKiB = 0;
};

std::vector<THeartbeatLine> ReadHeartbeat(const std::string& FileName) {
    std::vector<THeartbeatLine> lines;
    std::ifstream in(FileName);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        THeartbeatLine l;
        if (line.rfind('#', 0) != 0 && fields >> l.EndMs >> l.GapMs >> l.RssKiB)
            lines.push_back(l);
    }
    return lines;
}

class PellionPxEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FProgramLock.Held()) << "another test kept the real programs' lock for 20 minutes";
        // Every sensor of the chamber included, as a user leaves it in the setup window, each
        // with its fundamental and third overtone: eight searches instead of all the
        // overtones' keep the sanitizer tree's run short on two cores.
        pellion::testing::PrepareSimulatedFourSensorRun([](std::int32_t) { return true; });
        FLeakSuppressions = FHome.Path("lsan.supp");
        std::ofstream(FLeakSuppressions) << "leak:libdbus-1.so\n";
        fs::permissions(FHome.Path("run"), fs::perms::owner_all);  // as a login's runtime folder
        FDataFolder = FHome.Path("documents");
        fs::create_directories(FDataFolder);
    }

    // The program's log and heartbeat outlive the home, beside the screen pictures.
    void TearDown() override {
        const fs::path kept = fs::current_path() / "e2e_PellionPx_logs";
        std::error_code ec;
        fs::remove_all(kept, ec);
        fs::create_directories(kept, ec);
        for (const std::string& f : FilesEndingWith(FHome.Path("state"), ".csl"))
            fs::copy_file(f, kept / fs::path(f).filename(), ec);
        fs::copy_file(HeartbeatFile(), kept / "heartbeat.txt", ec);
    }

    QProcessEnvironment Environment(bool WithHooks) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("QT_QPA_PLATFORMTHEME");  // Qt's own file dialog, whatever the desktop
        env.remove("SESSION_MANAGER");
        // On xcb, Qt's desktop integration keeps its session-bus connection to the process's
        // end: libdbus's, not ours, so the sanitizer tree's leak check skips it.
        env.insert("LSAN_OPTIONS", QString::fromStdString("suppressions=" + FLeakSuppressions));
        if (WithHooks) {
            env.insert("PELLION_TEST_CLOCK_RATE", QString::number(ClockRate));
            env.insert("PELLION_TEST_HEARTBEAT_FILE", QString::fromStdString(HeartbeatFile()));
        }
        return env;
    }

    std::string HeartbeatFile() const { return FHome.Path("heartbeat.txt"); }
    std::string LogText() const {
        std::string text;
        for (const std::string& f : FilesEndingWith(FHome.Path("state"), ".csl"))
            text += pellion::testing::FileContent(f);
        return text;
    }
    std::vector<std::string> Backups() const { return FilesEndingWith(FHome.Path("data"), ".~pd"); }

    pellion::testing::TRealProgramLock FProgramLock;
    pellion::testing::TTempHome FHome;
    std::string FDataFolder;
    std::string FLeakSuppressions;
};

// The points a series holds: its arrays are longer, room for the points to come.
std::size_t PointsOf(const TResonance& Resonance) { return std::size_t(Resonance.Series().Count()); }

// F of every point within 100 Hz of the simulated resonance; the same number of points for
// every measured resonance.
void CheckMeasurement(TAcqDataContainer& Container, std::size_t& Points) {
    Points = 0;
    int measured = 0;
    for (const auto& resonance : Container.Xtals().Resonances()) {
        const std::size_t count = PointsOf(*resonance);
        if (count == 0)
            continue;
        ++measured;
        if (Points == 0)
            Points = count;
        EXPECT_NEAR(double(count), double(Points), 1) << "overtone " << resonance->Overtone();
        const TDoubleArray& freqs = resonance->Series().AcqFreqs();
        ASSERT_GE(freqs.size(), count);
        const TSimulatedLiquid liquid;
        const double expected = SimulatedResonanceOf(liquid, resonance->Overtone() * liquid.FundFreq).Frequency;
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_NEAR(freqs[i], expected, 100) << "overtone " << resonance->Overtone() << ", point " << i;
    }
    EXPECT_EQ(measured, Container.IncludedResCount());  // every included resonance, and only those
    EXPECT_GT(measured, 0);
    EXPECT_GT(Points, 0u);
}

TEST_F(PellionPxEndToEnd, MeasureSaveReopenExportAndExit) {
    const QString program = QFile::decodeName(pellion::testing::TestPath("PellionPx"));

    // 1. The program starts with the simulated instrument.
    QProcess first;
    first.setProcessEnvironment(Environment(true));
    first.setWorkingDirectory(QString::fromStdString(FHome.Root()));
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program, {"--simulate"});
    ASSERT_TRUE(first.waitForStarted(MinuteMs));
    const std::string mainWindow = WaitForWindow(MainTitle);
    ASSERT_FALSE(mainWindow.empty()) << "no main window";
    Screenshot("01_started");

    // 2. The resonances searched from the setup window: Ctrl+F, then its first button,
    // "Find all", which has the focus.
    TRemote remote;
    ASSERT_TRUE(remote.Connect(GuardName));
    remote.Send(0);
    std::string setup;
    ASSERT_TRUE(WaitFor(
        [&] {  // the shortcut works once the instrument is connected and its controller ready
            Keys(WaitForWindow(MainTitle), {"ctrl+f"});
            return !(setup = WaitForWindow(SetupTitle, 3000)).empty();
        },
        5 * MinuteMs))
        << "no setup window";
    Keys(setup, {"space"});
    Screenshot("02_setup");

    // 3. Registered by remote control, then started once every resonance is found.
    std::optional<std::pair<std::int64_t, std::int64_t>> started;
    ASSERT_TRUE(WaitFor(
        [&] {
            remote.Send(1);
            started = remote.Reply();
            if (started && started->first == RemoteReplyError && started->second == 1)
                WaitFor([] { return false; }, 1000);  // the resonances are still being searched
            return started && started->first != RemoteReplyError;
        },
        10 * MinuteMs))
        << (started ? "reply " + std::to_string(started->first) + ", " + std::to_string(started->second) : "no reply");
    EXPECT_EQ(started->first, 1);
    const std::int64_t acquisitionStart = SteadyMs();
    Keys(WaitForWindow(MainTitle), {"alt+w", "h"});  // Window > Tile Horizontally: the plots readable
    Screenshot("03_acquiring");

    // 4. Eleven minutes of the program's clock: the ten-minute backup is there and readable
    // (two minutes and no backup under the sanitizers).
    const std::int64_t realMs = std::int64_t(AcquisitionClockMs / ClockRate);
    ASSERT_TRUE(WaitFor(
        [&] { return SteadyMs() - acquisitionStart >= realMs && (!WaitsForTheBackup || !Backups().empty()); },
        10 * MinuteMs))
        << "no backup file";
    const std::int64_t acquisitionEnd = SteadyMs();
    if (WaitsForTheBackup) {
        const std::string copy = FHome.Path("backup-copy.~pd");
        bool read = false;
        WaitFor(
            [&] {  // the program may be appending a record right now: a copy of a quiet moment
                fs::copy_file(Backups().front(), copy, fs::copy_options::overwrite_existing);
                std::unique_ptr<TAcqDataContainer> backup;
                read = ReadBackupFile(copy, backup) && backup &&
                       std::any_of(backup->Xtals().Resonances().begin(), backup->Xtals().Resonances().end(),
                                   [](const auto& R) { return PointsOf(*R) > 0; });
                return read;
            },
            MinuteMs);
        EXPECT_TRUE(read) << Backups().front();
    }
    Screenshot("04_eleven_minutes");

    // 5. Stopped by remote control.
    remote.Send(2);
    const auto stopped = remote.Reply();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->first, 2) << stopped->second;
    Screenshot("05_stopped");

    // 6. Ctrl+S and Qt's file dialog: the name typed, Return.
    const std::string saved = FDataFolder + "/e2e measurement.pld";
    ASSERT_FALSE(WaitForWindow(MainTitle).empty());
    ASSERT_TRUE(RepeatUntil(
        MainTitle, [](const std::string& Main) { Keys(Main, {"ctrl+s"}); },
        [] { return !FindWindow(SaveTitle).empty(); }))
        << "no save dialog";
    ASSERT_TRUE(EnterFileName(SaveTitle, saved, "06_save_dialog"))
        << saved << "; the folder holds" << Listing(FDataFolder);
    Screenshot("07_saved");

    // 7. The file holds the measurement; the backup is gone.
    std::size_t points = 0;
    {
        std::unique_ptr<TAcqDataContainer> data = OpenAcqDataFile(saved);
        ASSERT_TRUE(data);
        CheckMeasurement(*data, points);
    }
    EXPECT_TRUE(WaitFor([&] { return Backups().empty(); }, MinuteMs));

    // 8. Its window closed; a second start hands the file over to the running first.
    {
        // Closed, Ctrl+E has no data window to export: no dialog comes within a while (a slow
        // program would let this pass, never fail it). When the connection note took the
        // Ctrl+F4 (see RepeatUntil), the export dialog comes: it is closed and so is the window
        // again.
        bool closed = false;
        for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
            if (attempt > 0)
                std::printf("Again at Ctrl+F4 (attempt %d)\n", attempt + 1);
            ASSERT_TRUE(Keys(WaitForWindow(MainTitle), {"ctrl+F4"}));
            Keys(WaitForWindow(MainTitle), {"ctrl+e"});
            closed = WaitForWindow(ExportTitle, 5000).empty();
            if (!closed) {
                ASSERT_TRUE(RepeatUntil(
                    ExportTitle, [](const std::string& Dialog) { Keys(Dialog, {"Escape"}); },
                    [] { return FindWindow(ExportTitle).empty(); }));
            }
        }
        EXPECT_TRUE(closed) << "the data window is still open";
    }
    Screenshot("08_closed");
    QProcess second;
    second.setProcessEnvironment(Environment(false));
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(program, {QString::fromStdString(saved)});
    ASSERT_TRUE(second.waitForFinished(2 * MinuteMs));
    EXPECT_EQ(second.exitCode(), 0);

    // 9. Exported as tab-separated text: a header, then one row per point. The file dialog
    // proposes the measurement's name in its folder, and the user takes it.
    const std::string exported = FDataFolder + "/e2e measurement.txt";
    std::string exportDialog;
    ASSERT_TRUE(WaitFor(
        [&] {  // the handed-over file opens at the first instance's next poll
            Keys(WaitForWindow(MainTitle), {"ctrl+e"});
            return !(exportDialog = WaitForWindow(ExportTitle, 3000)).empty();
        },
        2 * MinuteMs))
        << "no export dialog";
    Screenshot("09_export_dialog");
    ASSERT_TRUE(RepeatUntil(
        ExportTitle, [](const std::string& Dialog) { Keys(Dialog, {"Return"}); },
        [] { return !FindWindow(ExportFileTitle).empty(); }))
        << "no file dialog of the export";
    ASSERT_TRUE(AcceptProposedName(ExportFileTitle, exported, "09_export_file_dialog"))
        << exported << "; the folder holds" << Listing(FDataFolder);
    Screenshot("10_exported");
    {
        std::ifstream in(exported);
        std::string line;
        std::getline(in, line);
        EXPECT_NE(line.find('\t'), std::string::npos) << line;
        std::size_t rows = 0;
        while (std::getline(in, line))
            if (!line.empty() && line != "\r")
                ++rows;
        EXPECT_NEAR(double(rows), double(points), 1);
        std::printf("Saved %zu points per resonance; exported %zu rows\n", points, rows);
    }

    // 10. File > Exit by the keyboard: ends with 0 and leaves no backup.
    ASSERT_FALSE(WaitForWindow(MainTitle).empty());
    ASSERT_TRUE(RepeatUntil(
        MainTitle, [](const std::string& Main) { Keys(Main, {"alt+f", "x"}); },
        [&] { return first.state() == QProcess::NotRunning; }));
    Screenshot("11_ended");
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(Backups().empty());
    EXPECT_NE(LogText().find("CurrentClock() at " + QString::number(ClockRate).toStdString() + " × real time"),
              std::string::npos);

    // The benchmark: the longest stall during the acquisition, the memory after it.
    std::int64_t longestGap = 0, rss = 0;
    for (const THeartbeatLine& l : ReadHeartbeat(HeartbeatFile())) {
        if (l.EndMs > acquisitionStart + 1000 && l.EndMs <= acquisitionEnd + 1000)
            longestGap = std::max(longestGap, l.GapMs);
        if (l.EndMs <= acquisitionEnd + 1000)
            rss = l.RssKiB;
    }
    std::printf("GUI heartbeat: longest stall during the acquisition %lld ms; resident memory after %lld min %lld KiB\n",
                static_cast<long long>(longestGap), static_cast<long long>(AcquisitionClockMs / MinuteMs),
                static_cast<long long>(rss));
    RecordProperty("LongestStallMs", std::to_string(longestGap));
    RecordProperty("ResidentKiB", std::to_string(rss));
}

} // namespace

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "No X display: run under xvfb-run\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", QByteArray("xcb"));
    QGuiApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--grab")  // a look at the screen while a run hangs
        return QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    return RUN_ALL_TESTS();
}
