/*
 * Tests the hint-carrying controls and the grid sizing helpers. One typed test checks that each
 * hinted control stores a copy of its office hint and turns it into an escaped rich-text tool tip.
 * The glow button tests follow its separate hint label, which takes the mouse while the button is
 * disabled and tracks the button's parent, bounds, visibility and lifetime. The last tests check
 * the radio group's index and the height and extent computed from row heights, frame, headers and
 * caps.
 */
#include "common/ui/UOfficeHintPanel.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPointer>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace pellion;

namespace {

// The title's angle brackets and the ampersand in the text check that the tool tip escapes them as
// HTML.
const TAdvHintInfo GainHint{"Gain <dB>", {"Amplifier gain", "0 to 40 & steps of 2"}};

template <class T>
class HintedControl : public ::testing::Test {};

using HintedControls = ::testing::Types<TAdvOfficeRadioGroupEx, TAdvEditEx, TAdvOfficeCheckBoxEx, TAdvComboBoxEx,
                                        TAdvGroupBoxEx, TOfficeHintLabel>;
TYPED_TEST_SUITE(HintedControl, HintedControls);

// What the tool tip shows at a point of the window.
QString ToolTipAt(QWidget& Window, QPoint At) {
    // childAt gives the deepest child under the point, so the help event goes to the widget the
    // mouse would actually rest on.
    QWidget* target = Window.childAt(At);
    if (!target)
        return {};
    QHelpEvent help(QEvent::ToolTip, target->mapFrom(&Window, At), Window.mapToGlobal(At));
    QApplication::sendEvent(target, &help);
    // An empty string means no tool tip was shown for that point.
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

} // namespace

TYPED_TEST(HintedControl, ShowsACopyOfItsOfficeHintAsRichText) {
    TypeParam control;
    TAdvHintInfo hint = GainHint;
    control.SetOfficeHint(hint);
    // Changing the local copy after setting it shows the control kept its own copy.
    hint.Title = "changed afterwards";
    EXPECT_EQ(control.OfficeHint(), GainHint);
    const QString tip = control.toolTip();
    EXPECT_TRUE(Qt::mightBeRichText(tip));
    EXPECT_TRUE(tip.contains(QStringLiteral("<b>Gain &lt;dB&gt;</b>"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("Amplifier gain<br>0 to 40 &amp; steps of 2"))) << tip.toStdString();
    // An empty hint clears the tool tip rather than showing an empty box.
    control.SetOfficeHint({});
    EXPECT_TRUE(control.toolTip().isEmpty());
}

TEST(AdvGlowButtonEx, ADisabledButtonShowsItsDisabledHintWhereTheMouseRests) {
    QWidget window;
    window.resize(200, 100);
    auto* button = new TAdvGlowButtonEx(QStringLiteral("Measure"), &window);
    button->setGeometry(10, 10, 80, 24);
    button->setToolTip(QStringLiteral("Starts a measurement"));
    button->SetDisabledOfficeHint({"Not connected", {"Connect an instrument first"}});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // While the button is enabled, the point belongs to the button and its ordinary tool tip
    // shows.
    EXPECT_EQ(window.childAt(50, 20), button);
    EXPECT_EQ(ToolTipAt(window, QPoint(50, 20)), QStringLiteral("Starts a measurement"));
    QToolTip::hideText();

    button->setEnabled(false);
    // Once disabled, the hint label is the child at the same point, so the disabled hint comes
    // from the label.
    EXPECT_EQ(window.childAt(50, 20), button->HintLabel());
    EXPECT_TRUE(ToolTipAt(window, QPoint(50, 20)).contains(QStringLiteral("Connect an instrument first")));
    QToolTip::hideText();

    button->setEnabled(true);
    EXPECT_EQ(window.childAt(50, 20), button);
}

TEST(AdvGlowButtonEx, TheHintLabelFollowsTheButtonsParentAndBounds) {
    QWidget first, second;
    first.show();
    second.show();
    auto button = std::make_unique<TAdvGlowButtonEx>();
    // A button without a parent has a label without a parent too.
    EXPECT_EQ(button->HintLabel()->parentWidget(), nullptr);
    button->setParent(&first);
    EXPECT_EQ(button->HintLabel()->parentWidget(), &first);
    // The label only becomes visible when the button is shown.
    EXPECT_FALSE(button->HintLabel()->isVisible());  // goes with the button, hidden after reparenting
    button->show();
    EXPECT_TRUE(button->HintLabel()->isVisible());
    button->setGeometry(5, 6, 70, 20);
    EXPECT_EQ(button->HintLabel()->geometry(), QRect(5, 6, 70, 20));
    button->move(30, 40);
    EXPECT_EQ(button->HintLabel()->geometry(), QRect(30, 40, 70, 20));
    button->hide();
    EXPECT_FALSE(button->HintLabel()->isVisible());
    button->setParent(&second);
    button->show();
    EXPECT_EQ(button->HintLabel()->parentWidget(), &second);
    EXPECT_EQ(button->HintLabel()->geometry(), QRect(30, 40, 70, 20));
    EXPECT_TRUE(button->HintLabel()->isVisible());
    // After reparenting, no label is left behind in the old parent.
    EXPECT_TRUE(first.findChildren<TOfficeHintLabel*>().isEmpty());
    EXPECT_TRUE(button->HintLabel()->text().isEmpty());

    QPointer<const QObject> label(button->HintLabel());
    button.reset();
    // Destroying the button destroys its label as well.
    EXPECT_TRUE(label.isNull());
    EXPECT_TRUE(second.findChildren<TOfficeHintLabel*>().isEmpty());
}

// The label is stacked under the button, so the parent frees it first; the button must not
// free it again.
TEST(AdvGlowButtonEx, AParentFreesButtonAndLabelInEitherOrder) {
    auto window = std::make_unique<QWidget>();
    auto* button = new TAdvGlowButtonEx(window.get());
    button->setEnabled(false);
    const QObjectList& children = window->children();
    ASSERT_LT(children.indexOf(button->HintLabel()), children.indexOf(button));
    window.reset();  // under AddressSanitizer a second free is reported here
    SUCCEED();
}

TEST(RadioGroupBox, ItemIndexFollowsTheCheckedItem) {
    TAdvOfficeRadioGroupEx group;
    for (const char* caption : {"Slow", "Normal", "Fast"})
        group.AddItem(QString::fromLatin1(caption));
    EXPECT_EQ(group.ItemCount(), 3);
    // With no item checked, the index is -1.
    EXPECT_EQ(group.ItemIndex(), -1);
    group.SetItemIndex(2);
    EXPECT_EQ(group.ItemIndex(), 2);
    group.SetItemIndex(0);
    EXPECT_EQ(group.ItemIndex(), 0);
    group.SetItemIndex(7);
    // An index out of range leaves no item checked, so it reads back as -1.
    EXPECT_EQ(group.ItemIndex(), -1);
}

namespace {

std::unique_ptr<QTableWidget> FiveRowGrid() {
    auto grid = std::make_unique<QTableWidget>(5, 3);
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    // A minimum section size of 1 keeps the style's minimum from raising the 18-pixel rows.
    grid->verticalHeader()->setMinimumSectionSize(1);
    for (int r = 0; r < 5; ++r)
        grid->setRowHeight(r, 18);
    for (int c = 0; c < 3; ++c)
        grid->setColumnWidth(c, 50);
    grid->setFrameShape(QFrame::Box);
    grid->setFrameShadow(QFrame::Sunken);
    // The 300 by 300 size differs from the fitted height, so a fit that did nothing would fail.
    grid->resize(300, 300);
    return grid;
}

} // namespace

TEST(GridSizing, FitGridHeightOnFiveRowsOf18WithSingleBorderNotFlatIs94) {
    auto grid = FiveRowGrid();
    // A sunken box frame adds 2 pixels on each side: 4 in all, so 5 × 18 + 4 = 94.
    EXPECT_EQ(GridBorderExtra(*grid), 4);
    FitGridHeight(*grid);
    EXPECT_EQ(grid->height(), 94);
    EXPECT_EQ(grid->width(), 300);  // only the height is fitted
}

// In a layout the fitted height stays through the layout's passes, and a second fit after more
// rows grows the grid again.
TEST(GridSizing, AFittedHeightStaysInALayoutAndFollowsNewRows) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto grid = FiveRowGrid();
    // The layout reparents the table to the window, which then owns and frees it.
    QTableWidget* table = grid.release();
    layout->addWidget(table);
    // The stretch takes the spare height, so the layout has no reason to grow the grid past its
    // fitted height.
    layout->addStretch();
    window.resize(400, 600);
    window.show();
    FitGridHeight(*table);
    // Activating the layout and processing events runs its passes before the height is checked.
    layout->activate();
    QCoreApplication::processEvents();
    EXPECT_EQ(table->height(), 94);
    table->setRowCount(7);
    for (int r = 5; r < 7; ++r)
        table->setRowHeight(r, 18);
    FitGridHeight(*table);
    layout->activate();
    QCoreApplication::processEvents();
    EXPECT_EQ(table->height(), 94 + 2 * 18);
}

TEST(GridSizing, TheWidgetsFrameHeadersAndCapsReachTheRule) {
    auto grid = FiveRowGrid();
    grid->setFrameShadow(QFrame::Plain);
    std::int32_t w = 0, h = 0;
    CalcGridExtent(*grid, w, h);
    // A plain box frame adds 1 pixel per side: 3 × 50 + 2 = 152 wide and 5 × 18 + 2 = 92 high.
    EXPECT_EQ(w, 152);
    EXPECT_EQ(h, 92);

    grid->setFrameShape(QFrame::NoFrame);
    grid->horizontalHeader()->show();
    CalcGridExtent(*grid, w, h);
    EXPECT_EQ(h, 90 + grid->horizontalHeader()->height());

    grid->horizontalHeader()->hide();
    grid->setMaximumHeight(50);
    CalcGridExtent(*grid, w, h);
    // With the height capped at 50, all 90 pixels of rows cannot show, so room for a vertical
    // scroll bar is added to the width.
    EXPECT_EQ(w, 150 + grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid.get()));
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    CalcGridExtent(*grid, w, h);
    // With the vertical scroll bar always off, nothing is added for it.
    EXPECT_EQ(w, 150);
}
