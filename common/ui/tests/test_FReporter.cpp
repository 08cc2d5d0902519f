/*
 * Tests the reporter window as a program runs it. The form sits on a Qt event loop whose timer
 * runs on a fake clock: reports are posted, and a tick of the clock paints them. The tests cover
 * which reports are taken, how filters and the time offset work, copying, saving and reading
 * files, keeping settings through a filer, and the layout at the design size and at the smallest
 * size.
 */
#include "common/ui/FReporter.h"

#include "common/USettingsFiler.h"
#include "common/ui/QtEventLoop.h"
#include "platform/Clock.h"
#include "testing/GrabWidget.h"
#include "testing/TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pellion;

namespace {

// The window as a program has it: on the Qt loop, its timer on a fake clock.
class ReporterWindow : public ::testing::Test {
protected:
    // The loop is installed before the form is built on it; the destructor frees the form before
    // removing the loop.
    ReporterWindow() {
        SetMainEventLoop(&FLoop);
        FForm = std::make_unique<TfrmReporter>(FLoop);
    }
    ~ReporterWindow() override {
        FForm.reset();
        SetMainEventLoop(nullptr);
    }

    // Lets the posted events arrive, then the 1000 ms tick that paints them.
    void Tick() {
        // Posted reports reach the model first; then one 1000 ms step of the fake clock fires the
        // paint timer, and the wait gives it up to 5000 ms of real time to leave the model clean.
        QCoreApplication::processEvents();
        FFake.advance(1000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !FForm->Model().Dirty(); }, 5000));
    }

    template <typename T>
    T* Child(const char* Name) {
        // A child that is missing fails the test by name and returns null.
        T* child = FForm->findChild<T*>(QString::fromUtf8(Name));
        EXPECT_NE(child, nullptr) << Name;
        return child;
    }

    QString Cell(int Row, int Col) {
        auto* grid = Child<QTableView>("asgEvents");
        return grid->model()->index(Row, Col).data().toString();
    }

    // Declared in build order: the fake clock at 5000 ms, then the scope that installs it, then
    // the loop on it. FForm comes last, so it is destroyed first.
    FakeClock FFake{5000};
    ScopedClock FUse{FFake};
    QtEventLoop FLoop{FFake};
    std::unique_ptr<TfrmReporter> FForm;
};

} // namespace

TEST_F(ReporterWindow, TakesReportsOnlyWhileShownAndPaintsThemAtTheTick) {
    // Sent before show, this report is never counted.
    ReportEvent(ReportCommandTraffic, "while hidden");
    FForm->show();
    ReportEvent(ReportCommandTraffic, "P1: ID");
    FFake.advance(10);
    ReportEvent(ReportFailure, "Pump 1 did not answer");
    Tick();
    EXPECT_EQ(FForm->Model().TotalCount(), 2);
    EXPECT_EQ(Cell(0, 2), "P1: ID");
    // The second row's first column shows 2, the number of that report.
    EXPECT_EQ(Cell(1, 0), "2");
    EXPECT_EQ(Cell(1, 2), "Pump 1 did not answer");
    FForm->hide();
    ReportEvent(ReportCommandTraffic, "hidden again");
    Tick();
    // After hiding, the report is not taken, and the total stays at 2.
    EXPECT_EQ(FForm->Model().TotalCount(), 2);
}

// Posted while shown, handled after hiding: the box brings the window back.
TEST_F(ReporterWindow, AnEventHandledAfterHidingShowsTheWindowAgainWhenAsked) {
    Child<QCheckBox>("chbAutomaticallyShowAgain")->setChecked(true);
    FForm->show();
    // The report is posted while the window is shown, and the hide runs before Tick delivers it.
    ReportEvent(ReportCommandTraffic, "late");
    FForm->hide();
    Tick();
    EXPECT_TRUE(FForm->isVisible());
    EXPECT_EQ(FForm->Model().TotalCount(), 1);
}

TEST_F(ReporterWindow, ApplyFilterUnchecksAnEmptyFilterAndFiltersTheGrid) {
    FForm->show();
    for (const char* text : {"Pump started", "VALVE 3", "Robot home"})
        ReportEvent(ReportCommandTraffic, text);
    Tick();
    // Matching ignores case: "pump;valve" keeps "Pump started" and "VALVE 3" and drops "Robot
    // home".
    Child<QLineEdit>("edtInclFilter")->setText("pump;valve");
    Child<QCheckBox>("cbUseIncludeFilter")->setChecked(true);
    Child<QCheckBox>("cbUseExclFilter")->setChecked(true);  // its edit is empty
    Child<QPushButton>("btnApplyFilter")->click();
    // Apply unchecks the exclude filter because its edit is empty.
    EXPECT_FALSE(Child<QCheckBox>("cbUseExclFilter")->isChecked());
    EXPECT_EQ(FForm->Model().FilteredCount(), 2);
    EXPECT_EQ(Cell(1, 2), "VALVE 3");
    Child<QPushButton>("btnRemoveFilter")->click();
    EXPECT_FALSE(Child<QCheckBox>("cbUseIncludeFilter")->isChecked());
    // Removing the filter unchecks it, so all three rows come back and "Robot home" is third
    // again.
    EXPECT_EQ(Cell(2, 2), "Robot home");
}

TEST_F(ReporterWindow, DoubleClickingATimeSetsTheOffsetAndABadOffsetTextIsRefused) {
    FForm->show();
    ReportEvent(ReportCommandTraffic, "first");
    FFake.advance(1500);
    // The reports come at 5000 and 6500 ms on the fake clock.
    ReportEvent(ReportCommandTraffic, "second");
    Tick();
    auto* grid = Child<QTableView>("asgEvents");
    // Double-clicking the first row's time sets the offset to that row's time, so the first row
    // shows zero and the second shows the 1500 ms gap.
    emit grid->doubleClicked(grid->model()->index(0, 1));
    EXPECT_EQ(Cell(0, 1), "00:00:00.000");
    EXPECT_EQ(Cell(1, 1), "00:00:01.500");
    auto* offset = Child<QLineEdit>("edtTimeOffset");
    const QString shown = offset->text();
    offset->setText("soon");
    // A text that is not an offset is refused: the edit gets back the text it showed before, and
    // the times do not move.
    emit offset->editingFinished();
    EXPECT_EQ(offset->text(), shown);
    EXPECT_EQ(Cell(1, 1), "00:00:01.500");
}

TEST_F(ReporterWindow, CopyPutsTimeAndTextOfTheShownLinesOnTheClipboard) {
    FForm->show();
    ReportEvent(ReportCommandTraffic, "only line");
    Tick();
    Child<QPushButton>("btnCopy")->click();
    const QString text = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(text.endsWith(" only line\n")) << text.toStdString();
    // The copied line is the model's time text for the row, a space, the message, and a newline.
    EXPECT_EQ(text.toStdString(), FForm->Model().CellText(1, 1) + " only line\n");
}

TEST_F(ReporterWindow, ASavedFileOpensWithItsFiltersAndABadOneChangesNothing) {
    pellion::testing::TTempHome home;
    FForm->show();
    ReportEvent(ReportCommandTraffic, "kept");
    Tick();
    Child<QLineEdit>("edtHighlite")->setText("kept");
    Child<QCheckBox>("cbHighliteText")->setChecked(true);
    const std::string name = home.Path("log.rpt");
    // Saves the events together with the highlight edit and its check box.
    FForm->SaveToFile(name);

    TfrmReporter other(FLoop);
    other.ReadFromFile(name);
    EXPECT_EQ(other.findChild<QLineEdit*>("edtHighlite")->text(), "kept");
    EXPECT_TRUE(other.findChild<QCheckBox*>("cbHighliteText")->isChecked());
    // The window that reads the file gets the highlight settings back and colours the matching
    // row.
    EXPECT_EQ(other.Model().RowColor(1), TReporterModel::HighliteColor);

    const std::string bad = home.Path("bad.rpt");
    QFile file(QString::fromStdString(bad));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Writes 40 bytes that start with the file's header text and go on with content that cannot be
    // read.
    file.write("Collected events in Reporter\x57\x04\0\0garbage", 40);
    file.close();
    EXPECT_THROW(other.ReadFromFile(bad), Exception);
    // A read that fails leaves the window's earlier events as they were.
    EXPECT_EQ(other.Model().CellText(1, 2), "kept");
}

TEST_F(ReporterWindow, TheFilterTextsAreKeptThroughTheFiler) {
    pellion::testing::TTempHome home;
    TVariablesFiler filer;
    filer.SetRegistryPath("Software\\Veltrix\\Pellion\\Test");
    FForm->SetVariablesFiler(filer);
    Child<QLineEdit>("edtInclFilter")->setText("pump");
    Child<QLineEdit>("edtHighlite")->setText("error");
    // Destroying the window writes its filter texts to the filer.
    FForm.reset();  // writes them back
    TVariablesFiler second;  // outlives the window
    second.SetRegistryPath("Software\\Veltrix\\Pellion\\Test");
    TfrmReporter again(FLoop);
    // A second filer with the same path reads them back into a new window; the exclude filter,
    // never set, stays empty.
    again.SetVariablesFiler(second);
    EXPECT_EQ(again.findChild<QLineEdit*>("edtInclFilter")->text(), "pump");
    EXPECT_EQ(again.findChild<QLineEdit*>("edtHighlite")->text(), "error");
    EXPECT_EQ(again.findChild<QLineEdit*>("edtExcludeFilter")->text(), "");
}

TEST_F(ReporterWindow, GrabWithTwentyEventsAHighlightAndAFilter) {
    FForm->show();
    for (int i = 1; i <= 20; ++i) {
        // Every fifth event is a failure saying "error" (5, 10, 15, 20); every third names a valve
        // (3, 6, 9, 12, 15, 18); each is 37 ms after the one before.
        ReportEventFmt(i % 5 == 0 ? ReportFailure : ReportCommandTraffic, "{} {}: {}", i % 3 == 0 ? "Valve" : "Pump",
                       i, i % 5 == 0 ? "error: no answer" : "ID answered");
        FFake.advance(37);
    }
    Tick();
    Child<QLineEdit>("edtHighlite")->setText("error");
    Child<QCheckBox>("cbHighliteText")->setChecked(true);
    Child<QLineEdit>("edtExcludeFilter")->setText("Valve");
    Child<QCheckBox>("cbUseExclFilter")->setChecked(true);
    Child<QPushButton>("btnApplyFilter")->click();
    // Excluding the six valve lines leaves 14 of the 20 events.
    EXPECT_EQ(FForm->Model().FilteredCount(), 14);
    const QString path = pellion::testing::GrabWidgetToPng(*FForm, "ReporterWindow");
    ASSERT_FALSE(path.isEmpty());
    EXPECT_GT(QFileInfo(path).size(), 1000);
    // At the design size the columns fit: no horizontal scroll bar, the message column ends at
    // the view's edge.
    auto* table = Child<QTableView>("asgEvents");
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    const QHeaderView* header = table->horizontalHeader();
    // The message column stretches to the right edge of the viewport.
    EXPECT_EQ(header->sectionViewportPosition(2) + header->sectionSize(2), table->viewport()->width());
    EXPECT_GE(header->sectionSize(2), 300);

    // At the smallest size no two controls overlap; the controls scroll instead.
    FForm->resize(FForm->minimumSize());
    QCoreApplication::processEvents();
    // The minimum size the window allows is 265 by 155.
    EXPECT_EQ(FForm->size(), QSize(265, 155));
    const QString small = pellion::testing::GrabWidgetToPng(*FForm, "ReporterWindowMinimum");
    ASSERT_FALSE(small.isEmpty());
    std::vector<QWidget*> shown;
    // Collects the visible buttons, line edits and labels to check each pair for overlap.
    for (QWidget* w : FForm->findChildren<QWidget*>())
        if (w->isVisible() && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                               qobject_cast<QLabel*>(w)))
            shown.push_back(w);
    ASSERT_GT(shown.size(), 10u);
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            // Both rectangles are mapped to the form's coordinates, so children of different
            // parents compare in the same frame.
            const QRect a(shown[i]->mapTo(FForm.get(), QPoint(0, 0)), shown[i]->size());
            const QRect b(shown[j]->mapTo(FForm.get(), QPoint(0, 0)), shown[j]->size());
            EXPECT_FALSE(a.intersects(b)) << shown[i]->objectName().toStdString() << " over "
                                          << shown[j]->objectName().toStdString();
        }
}
