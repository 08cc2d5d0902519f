// The auto-program window on the offscreen platform: its captions, edits through the grids
// (Ctrl+click, a synthesized drop of a vial, a refused drop on the end row), a damaged step's
// row, a file that fails to open, and the container of the acquisition program.

#include "fluidics/ui/FAutoCtrl.h"

#include "common/UCmnFileUtils.h"
#include "fluidics/ui/FAutoContainer.h"
#include "common/ui/UColorButton.h"
#include "fluidics/ui/FEditLiqHndlrVol.h"
#include "fluidics/ui/UVialGrids.h"
#include "fluidics/ui/tests/FluidicsWindowFixture.h"
#include "fluidics/ui/tests/TypeIntoProgramGrid.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QComboBox>

#include <fstream>

using namespace pellion;
using namespace pellion::testing;

namespace {

class AutoCtrlWindow : public FluidicsWindowTest {
protected:
    void SetUp() override {
        CreatePump(pmIsmatecIPC_N);
        CurrentLiqHndlr()->SetRack(1, 1);
        CurrentLiqHndlr()->SetRack(2, 3);
        FWindow = std::make_unique<TfrmAutoCtrl>();
        FWindow->resize(849, 553);
        FWindow->show();
    }
    void TearDown() override { FWindow.reset(); }

    // Program rows as their step texts.
    std::vector<std::string> StepTexts() const {
        std::vector<std::string> texts;
        for (int r = 0; r < FWindow->asgProgList->rowCount(); ++r)
            texts.push_back(FWindow->asgProgList->item(r, 0)->text().toStdString());
        return texts;
    }
    // A drop as Qt delivers it at the end of a drag (QTest cannot run a QDrag).
    bool Drop(QTableWidget& Grid, int Row, std::int32_t Rack, std::int32_t VialRow) {
        std::unique_ptr<QMimeData> data = MakeVialMime(Rack, VialRow);
        const QPoint at(10, Grid.visualRect(Grid.model()->index(Row, 0)).center().y());
        QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Grid.viewport(), &enter);
        QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Grid.viewport(), &drop);
        return drop.isAccepted();
    }

    // A drag as Qt's window delivers it: the enter where the cursor comes in, a move at each
    // point, the drop where it ends. As in Qt, a widget that ignores the enter gets nothing
    // more of the drag, and the drop comes only where the last move was accepted. True when
    // the drop was taken.
    bool DragAcross(QTableWidget& Grid, const std::vector<QPoint>& Path, std::int32_t Rack, std::int32_t VialRow) {
        std::unique_ptr<QMimeData> data = MakeVialMime(Rack, VialRow);
        QWidget* target = Grid.viewport();
        QDragEnterEvent enter(Path.front(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        bool accepted = false;
        for (const QPoint& at : Path) {
            QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &move);
            accepted = move.isAccepted();
        }
        if (!accepted) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(target, &leave);
            return false;
        }
        QDropEvent drop(Path.back(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }
    QPoint RowPoint(QTableWidget& Grid, int Row) const {
        return {10, Grid.visualRect(Grid.model()->index(Row, 0)).center().y()};
    }

    std::unique_ptr<TfrmAutoCtrl> FWindow;
};

// Whether every visible control of Window lies whole inside it and inside each widget that
// holds it (what a scroll area shows of its content is the scroll area's to clip).
::testing::AssertionResult EveryControlWhole(QWidget& Window) {
    for (QWidget* child : Window.findChildren<QWidget*>()) {
        if (!child->isVisibleTo(&Window))
            continue;
        for (QWidget* holder = child->parentWidget(); holder; holder = holder->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(holder->parentWidget());
                area && holder == area->viewport())
                break;
            const QRect rect(child->mapTo(holder, QPoint(0, 0)), child->size());
            if (!holder->rect().contains(rect))
                return ::testing::AssertionFailure()
                       << child->metaObject()->className() << " \"" << child->objectName().toStdString() << "\" at "
                       << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height() << " leaves "
                       << holder->metaObject()->className() << " \"" << holder->objectName().toStdString() << "\" of "
                       << holder->width() << "x" << holder->height();
            if (holder == &Window)
                break;
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_F(AutoCtrlWindow, ShowsItsPagesActionsAndTheVialsOfTheFirstRack) {
    EXPECT_EQ(FWindow->apcAuto->tabText(0), "Program ");
    EXPECT_EQ(FWindow->apcAuto->tabText(1), "Pump and liquid handler");
    EXPECT_EQ(FWindow->Action(TAutoAction::aStartPgrmPrime)->text(), "Prime...");
    EXPECT_FALSE(FWindow->Action(TAutoAction::aStartPgrmPrime)->isEnabled());  // not operational
    EXPECT_FALSE(FWindow->Action(TAutoAction::aResetFnD)->isVisible());       // no host event
    EXPECT_TRUE(FWindow->Action(TAutoAction::aClearAllPrgm)->isEnabled());
    EXPECT_EQ(FWindow->CurrentRack(), 1);
    EXPECT_EQ(FWindow->asgSamples->rowCount(), 20);  // a "343"
    EXPECT_EQ(FWindow->asgSamples->item(0, 1)->text(), "Unnamed");
    EXPECT_EQ(FWindow->grpPump->property("helpContext").toInt(), 10018);
    EXPECT_EQ(FWindow->grpLiqHndlr->property("helpContext").toInt(), 10020);
    FWindow->Action(TAutoAction::aHelp)->trigger();
    ASSERT_FALSE(FPrompts.Prompts().empty());
    EXPECT_EQ(FPrompts.Prompts().back().HelpContext, 10011);
    FWindow->ShowRack(3);
    EXPECT_EQ(FWindow->asgSamples->rowCount(), 11);  // a "345"
    FWindow->UpdateStatus();
    Png(*FWindow, "AutoCtrl_Empty");
    FWindow->apcAuto->setCurrentIndex(1);
    Png(*FWindow, "AutoCtrl_Devices");
}

TEST_F(AutoCtrlWindow, CtrlClickAndDropInsertBelowTheRowAndTheEndRowRefusesADrop) {
    FWindow->SelectIndex(0);
    FWindow->CtrlClickVial(4);
    EXPECT_EQ(StepTexts(), (std::vector<std::string>{"Begin", "  (Rack 1, Row 4)", "End"}));
    EXPECT_EQ(FWindow->SelectedIndex(), 1);

    ASSERT_TRUE(Drop(*FWindow->asgProgList, 1, 3, 2));
    EXPECT_EQ(StepTexts(), (std::vector<std::string>{"Begin", "  (Rack 1, Row 4)", "  (Rack 3, Row 2)", "End"}));
    EXPECT_FALSE(Drop(*FWindow->asgProgList, 3, 1, 7));  // the end row
    EXPECT_EQ(StepTexts().size(), 4u);

    ASSERT_TRUE(Drop(*FWindow->asgPrime, 0, 1, 9));
    EXPECT_EQ(FWindow->Model().Program().PrimeRow(), 9);
    FWindow->ShowRack(1);
    EXPECT_NE(FWindow->asgSamples->item(8, 2)->text().toStdString().find(" + PV"), std::string::npos);
    FWindow->UpdateStatus();
    QCoreApplication::sendPostedEvents();  // the layouts' requests, as the program's loop would
    // Every step, vial and time whole: no text wrapped or cut, the racks' grid without a
    // sideways scroll bar and with more than a handful of positions in view.
    for (QTableWidget* grid : {FWindow->asgProgList, FWindow->asgSamples, FWindow->asgPrime}) {
        EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
        for (int r = 0; r < grid->rowCount(); ++r)
            for (int c = 0; c + 1 < grid->columnCount(); ++c)
                if (const QTableWidgetItem* item = grid->item(r, c)) {
                    SCOPED_TRACE(item->text().toStdString());
                    EXPECT_GE(grid->columnWidth(c), QFontMetrics(item->font()).horizontalAdvance(item->text()));
                }
    }
    EXPECT_GE(FWindow->asgSamples->viewport()->height() / FWindow->asgSamples->rowHeight(0), 8);
    EXPECT_EQ(FWindow->sbPanel1->text(), QStringLiteral("Pgrm time: 10 min"));
    EXPECT_GE(FWindow->sbPanel1->width(), FWindow->sbPanel1->sizeHint().width());
    PngAlsoOnLaptop(*FWindow, "AutoCtrl_TwoSteps");
}

TEST_F(AutoCtrlWindow, ADamagedStepShowsItsErrorRowAndABrokenFileChangesNothing) {
    TLiqAutoPgrm damaged;
    auto good = std::make_unique<TAutoDoSample>();
    good->SetRack(1);
    good->SetRow(2);
    damaged.Add(std::move(good));
    auto bad = std::make_unique<TAutoDoSample>();
    bad->SetRack(6);
    bad->SetRow(1);
    damaged.Add(std::move(bad));
    const std::string file = FHome.Path("damaged.apf");
    damaged.SaveToFile(file);

    FPrompts.ChooseFile(file);
    FWindow->Action(TAutoAction::aOpenPgrm)->trigger();
    ASSERT_EQ(StepTexts().size(), 4u);
    EXPECT_EQ(StepTexts()[2], "Invalid Rack in program");
    EXPECT_TRUE(FWindow->Model().RowHasError(2));
    EXPECT_EQ(FWindow->sbPanel2->text(), "Program error: Invalid Rack in program");
    FWindow->SelectIndex(2);
    Png(*FWindow, "AutoCtrl_DamagedStep");  // paints the row without raising

    const std::string broken = FHome.Path("broken.apf");
    std::ofstream(broken) << "not a program";
    FPrompts.ChooseFile(broken);
    FWindow->Action(TAutoAction::aOpenPgrm)->trigger();
    EXPECT_EQ(FPrompts.MessageTexts().size(), 1u);  // its error
    EXPECT_EQ(StepTexts().size(), 4u);
}

TEST_F(AutoCtrlWindow, ClearPgrmAsksAndEmpties) {
    FWindow->SelectIndex(0);
    FWindow->CtrlClickVial(1);
    FPrompts.Answer(mrYes);
    FWindow->Action(TAutoAction::aClearAllPrgm)->trigger();
    EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{"Are you sure to clear all steps?"});
    EXPECT_EQ(StepTexts(), (std::vector<std::string>{"Begin", "End"}));
}

TEST_F(AutoCtrlWindow, TheDefaultProgramIsSavedAtTheEndAndLoadedAtTheStart) {
    FWindow->SelectIndex(0);
    FWindow->CtrlClickVial(5);
    FWindow.reset();
    ASSERT_TRUE(FileExists(DefaultAutoPgrmFileName()));
    FWindow = std::make_unique<TfrmAutoCtrl>();
    EXPECT_EQ(StepTexts(), (std::vector<std::string>{"Begin", "  (Rack 1, Row 5)", "End"}));
}

// The container starts at least at the classic client size, with every control whole; it may
// be enlarged, never squeezed below where it started.
TEST_F(AutoCtrlWindow, TheContainerKeepsRoomForItsContentAndRefusesToClose) {
    QMdiArea area;
    area.resize(1000, 600);
    auto* window = FWindow.release();
    auto* container = new TfrmLiqHndlrContainer(window);
    int closeRequests = 0;
    container->SetOnCloseRequest([&] { ++closeRequests; });
    area.addSubWindow(container);
    area.show();
    container->show();
    EXPECT_EQ(container->windowTitle(), "Sampliq  Liquid handling program and instrument control");
    const QSize needed = container->widget()->size();
    EXPECT_GE(needed.width(), 851);
    EXPECT_GE(needed.height(), 371);
    EXPECT_TRUE(EveryControlWhole(*window));
    const QSize frame = container->size();
    container->resize(400, 200);
    EXPECT_EQ(container->size(), frame);
    EXPECT_EQ(container->widget()->size(), needed);
    container->resize(frame + QSize(60, 40));
    EXPECT_EQ(container->widget()->size(), needed + QSize(60, 40));
    container->resize(frame);
    EXPECT_FALSE(container->close());
    EXPECT_TRUE(WaitFor([&] { return closeRequests == 1; }));
    EXPECT_TRUE(window->asgProgList->viewport()->acceptDrops());
    Png(area, "AutoCtrl_Container");
}

TEST_F(AutoCtrlWindow, SetRinsePosOffersTheRacksAndAppliesTheChoice) {
    CurrentLiqHndlr()->SetRinseRack(3);
    CurrentLiqHndlr()->SetRinseRow(11);
    std::vector<std::string> offered;
    int preselectedRow = -2;
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<TfrmSetRinsePos*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        for (int i = 0; i < dialog->cbRack->count(); ++i)
            offered.push_back(dialog->cbRack->itemText(i).toStdString());
        preselectedRow = dialog->cbRow->currentIndex();
        EXPECT_EQ(dialog->windowTitle(), "Select rinse position");
        Png(*dialog, "SetRinsePos");
        dialog->cbRack->setCurrentIndex(0);
        dialog->cbRow->setCurrentIndex(19);
        dialog->btnOK->click();
    });
    FWindow->Action(TAutoAction::aSetRinsePos)->trigger();
    EXPECT_EQ(offered, (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(preselectedRow, 10);  // row 11 of the "345" at position 3
    EXPECT_EQ(CurrentLiqHndlr()->RinseRack(), 1);
    EXPECT_EQ(CurrentLiqHndlr()->RinseRow(), 20);
}

// A person types into a step's cell while the 200 ms status tick runs: what they type stays in
// the editor and becomes the step's, at 50 ms a key.
TEST_F(AutoCtrlWindow, TypingInTheProgramGridAtAPersonsPaceIsNotUndoneByTheStatusTick) {
    TypeStepCellsAtAPersonsPace(*FWindow);
}

// A vial dragged from the samples grid comes into the program grid over empty space below the
// rows, or over the End row; it is taken where it is dropped on a row that may take it.
TEST_F(AutoCtrlWindow, ARealDragThatEntersOverEmptySpaceOrTheEndRowIsTakenOnARow) {
    FWindow->SelectIndex(0);
    FWindow->CtrlClickVial(4);
    QTableWidget& grid = *FWindow->asgProgList;
    const QPoint emptySpace(10, grid.viewport()->height() - 5);
    ASSERT_EQ(grid.rowAt(emptySpace.y()), -1);
    constexpr int Empty = -1, EndRow = -2;  // where the cursor is: empty space, the End row
    struct Case {
        const char* name;
        std::vector<int> rows;
        bool taken;
    };
    const std::vector<Case> cases{
        {"empty space, then row 1", {Empty, EndRow, 1}, true},
        {"End row, then Begin", {EndRow, 0}, true},
        {"row 1, then dropped on the End row", {1, EndRow}, false},
        {"empty space only", {Empty, Empty}, false},
    };
    std::size_t steps = StepTexts().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QPoint> path;
        for (const int row : c.rows)
            path.push_back(row == Empty ? emptySpace : RowPoint(grid, row == EndRow ? grid.rowCount() - 1 : row));
        const bool taken = DragAcross(grid, path, 3, 5);
        EXPECT_EQ(taken, c.taken);
        steps += c.taken ? 1 : 0;
        EXPECT_EQ(StepTexts().size(), steps);
    }
    EXPECT_EQ(StepTexts(), (std::vector<std::string>{"Begin", "  (Rack 3, Row 5)", "  (Rack 1, Row 4)",
                                                     "  (Rack 3, Row 5)", "End"}));
}
