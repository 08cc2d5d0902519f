#include "acquisition/ui/FPellionPxMDIChildTemplet.h"

#include "testing/MainWindowWithArea.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QCoreApplication>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace pellion;

namespace {

// The rows and columns where anything was drawn on white.
QRect InkBounds(const QImage& Image) {
    QRect bounds;
    for (int y = 0; y < Image.height(); ++y)
        for (int x = 0; x < Image.width(); ++x)
            if ((Image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

QRect DrawnLabel(const TChartRect& Plot, const std::string& Text) {
    QImage image(1200, 600, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter canvas(&image);
    DrawChartBackgroundText(canvas, Plot, Text, ChartBackgroundTextColor);
    canvas.end();
    return InkBounds(image);
}

} // namespace

TEST(ChartBackgroundText, SizeIsTheSmallerOfAQuarterOfTheHeightAndAFifthOfTheWidth) {
    struct Case { std::int32_t width, height, size; };
    for (const Case& c : {Case{1000, 400, 100}, Case{300, 400, 60}, Case{1000, 40, 10}, Case{4, 400, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(ChartBackgroundTextSize(TChartRect{50, 20, 50 + c.width, 20 + c.height}), c.size);
    }
}

TEST(ChartBackgroundText, IsDrawnCentredInThePlotAtTheRulesSize) {
    const TChartRect wide{100, 100, 1100, 500};   // size 100
    const TChartRect narrow{100, 100, 400, 500};  // size 60
    const QRect big = DrawnLabel(wide, "8");
    const QRect small = DrawnLabel(narrow, "8");
    ASSERT_FALSE(big.isEmpty());
    ASSERT_FALSE(small.isEmpty());
    EXPECT_NEAR(double(big.height()) / small.height(), 100.0 / 60.0, 0.1);
    EXPECT_NEAR(big.center().x(), 600, 3);
    EXPECT_NEAR(big.center().y(), 300, 40);  // a digit sits above the font's descent
    EXPECT_NEAR(small.center().x(), 250, 3);
}

TEST(ChartBackgroundText, NothingIsDrawnWithoutTextOrRoom) {
    EXPECT_TRUE(DrawnLabel(TChartRect{100, 100, 104, 500}, "8").isEmpty());
    EXPECT_TRUE(DrawnLabel(TChartRect{100, 100, 1100, 500}, "").isEmpty());
}

TEST(PellionPxMDIChildTemplet, OpensAsASubWindowWithItsClientSizeColourAndFont) {
    QMdiArea area;
    area.resize(800, 600);
    area.show();
    QMdiSubWindow* window = ShowMDIChild(area, std::make_unique<TfrmPellionPxMDIChildTemplet>());
    ASSERT_NE(window, nullptr);
    auto* form = dynamic_cast<TfrmPellionPxMDIChildTemplet*>(window->widget());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(area.subWindowList().size(), 1);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->size(), QSize(283, 311));
    EXPECT_EQ(form->palette().color(QPalette::Window).rgb() & 0xFFFFFF, 0xF0F0F0u);
    EXPECT_EQ(form->font().pixelSize(), 11);
}

namespace {

// A form of the template with the data window's smallest size, placed as a data window is.
QMdiSubWindow* OpenAtDefaultPlace(QMdiArea& Area) {
    auto form = std::make_unique<TfrmPellionPxMDIChildTemplet>();
    form->setMinimumSize(200, 200);
    QMdiSubWindow* sub = Area.addSubWindow(form.release());
    ShowMDIChildAtDefaultPlace(Area, *sub);
    return sub;
}

} // namespace

// A laptop's MDI area: the first child takes most of it (the platform's size, not the
// designed 283 x 311), the next steps down and right by a title bar, both inside the area.
TEST(PellionPxMDIChildTemplet, TheDefaultPlaceIsThePlatformsCascadeAtItsSize) {
    QMdiArea area;
    area.resize(1366, 640);
    area.show();
    QMdiSubWindow* first = OpenAtDefaultPlace(area);
    QMdiSubWindow* second = OpenAtDefaultPlace(area);
    const QRect inside = area.viewport()->rect();
    EXPECT_EQ(first->pos(), QPoint(0, 0));
    EXPECT_GT(first->width(), inside.width() * 3 / 4);
    EXPECT_GT(first->height(), inside.height() * 3 / 5);
    EXPECT_TRUE(inside.contains(first->geometry()));
    const int step = first->contentsMargins().top();  // the title bar and the frame above it
    EXPECT_EQ(second->pos(), QPoint(step, step));
    EXPECT_EQ(second->size(), first->size());
    EXPECT_TRUE(inside.contains(second->geometry()));
}

// In an area too small for it the child keeps the form's smallest size.
TEST(PellionPxMDIChildTemplet, TheDefaultPlaceKeepsTheMinimumSize) {
    QMdiArea area;
    area.resize(240, 160);
    area.show();
    QMdiSubWindow* sub = OpenAtDefaultPlace(area);
    EXPECT_GE(sub->widget()->width(), 200);
    EXPECT_GE(sub->widget()->height(), 200);
}

// While a child is maximized, a new one opens maximized and its form fills the area, for both
// ways of opening; sized by hand it was drawn small in the corner of a maximized frame. Restored,
// it stands where the cascade puts it.
TEST(PellionPxMDIChildTemplet, AChildOpenedBesideAMaximizedOneIsMaximizedAtFullSize) {
    QMdiArea area;
    area.resize(1000, 700);
    area.show();
    QMdiSubWindow* first = OpenAtDefaultPlace(area);
    const QRect cascade = first->geometry();
    first->showMaximized();
    QCoreApplication::processEvents();
    const auto expectMaximized = [&area](QMdiSubWindow* Sub) {
        QCoreApplication::processEvents();
        EXPECT_TRUE(Sub->isMaximized());
        EXPECT_EQ(Sub->geometry(), area.viewport()->rect());
        EXPECT_GT(Sub->widget()->width(), 900);
        EXPECT_GT(Sub->widget()->height(), 600);
    };
    QMdiSubWindow* placed = OpenAtDefaultPlace(area);
    expectMaximized(placed);
    expectMaximized(ShowMDIChild(area, std::make_unique<TfrmPellionPxMDIChildTemplet>()));
    placed->showNormal();
    const int step = placed->contentsMargins().top();  // the title bar and the frame above it
    EXPECT_EQ(placed->size(), cascade.size());
    EXPECT_EQ(placed->pos(), QPoint(step, step));
}

namespace {

// A form as large as the service window's (1280 x 860) whose layout will not shrink below
// Minimum: what the Window menu must respect.
std::unique_ptr<TfrmPellionPxMDIChildTemplet> FormOfMinimum(QSize Minimum, QSize Size = QSize(1280, 860)) {
    auto form = std::make_unique<TfrmPellionPxMDIChildTemplet>();
    auto* inner = new QWidget(form.get());
    inner->setMinimumSize(Minimum);
    auto* layout = new QVBoxLayout(form.get());
    layout->addWidget(inner);
    form->resize(Size);
    return form;
}

void ExpectInside(const QMdiArea& Area, const QMdiSubWindow* Sub) {
    EXPECT_TRUE(Area.viewport()->rect().contains(Sub->geometry()))
        << pellion::testing::RectText(Sub->geometry()).toStdString();
}

// A maximized main window's MDI area on a 1366 x 768 screen.
class MdiWindowMenu : public ::testing::Test {
protected:
    MdiWindowMenu() {
        FArea.resize(1366, 680);
        FArea.show();
    }
    QMdiArea FArea;
};

} // namespace

// The service window opened beside a data window: Qt's own placement put it at about (793, 118)
// and only its size was bounded, so its charts lay beyond the screen.
TEST_F(MdiWindowMenu, AChildShownBesideAnotherLiesInsideTheArea) {
    QMdiSubWindow* data = OpenAtDefaultPlace(FArea);
    QMdiSubWindow* service = ShowMDIChild(FArea, FormOfMinimum(QSize(600, 300)));
    QMdiSubWindow* small = ShowMDIChild(FArea, FormOfMinimum(QSize(100, 100), QSize(300, 200)));
    for (const QMdiSubWindow* sub : {data, service, small})
        ExpectInside(FArea, sub);
    EXPECT_EQ(service->height(), FArea.viewport()->height());  // higher than the area: as high as the area
    EXPECT_EQ(service->widget()->width(), 1280);
    EXPECT_EQ(small->widget()->size(), QSize(300, 200));   // its own size where it fits
}

// Cascade after a tiling: every child back at the readable size it opened at, stepped by a
// title bar, all inside the area, the active one on top.
TEST_F(MdiWindowMenu, CascadeGivesEachChildTheSizeItOpenedAt) {
    QMdiSubWindow* first = OpenAtDefaultPlace(FArea);
    QMdiSubWindow* second = OpenAtDefaultPlace(FArea);
    QMdiSubWindow* small = ShowMDIChild(FArea, FormOfMinimum(QSize(100, 100), QSize(300, 200)));
    const QSize opened[] = {first->size(), second->size(), small->size()};
    FArea.setActiveSubWindow(first);
    TileMDIChildren(FArea, TMdiTile::mtHorizontally);
    ASSERT_NE(first->size(), opened[0]);
    CascadeMDIChildren(FArea);
    QCoreApplication::processEvents();
    const QMdiSubWindow* subs[] = {first, second, small};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(subs[i]->size(), opened[i]) << i;
        ExpectInside(FArea, subs[i]);
    }
    const int step = first->contentsMargins().top();
    EXPECT_EQ(FArea.subWindowList(QMdiArea::StackingOrder).last(), first);  // the active one, on top
    EXPECT_EQ(first->pos(), QPoint(2 * step, 2 * step));
}

// Each child fills its tile and no more, whatever the form's layout asks: Tile Horizontally drew
// the data window wider than its tile, past the screen's right edge.
TEST_F(MdiWindowMenu, EachChildFillsItsTileAndNoMore) {
    std::vector<QMdiSubWindow*> subs{OpenAtDefaultPlace(FArea), ShowMDIChild(FArea, FormOfMinimum(QSize(600, 280))),
                                     OpenAtDefaultPlace(FArea)};
    subs.front()->showMaximized();
    for (TMdiTile mode : {TMdiTile::mtHorizontally, TMdiTile::mtVertically}) {
        SCOPED_TRACE(mode == TMdiTile::mtHorizontally ? "horizontally" : "vertically");
        TileMDIChildren(FArea, mode);
        QCoreApplication::processEvents();
        QRegion covered;
        for (QMdiSubWindow* sub : subs) {
            EXPECT_FALSE(sub->isMaximized());
            ExpectInside(FArea, sub);
            EXPECT_GE(sub->widget()->width(), sub->widget()->minimumSizeHint().width())
                << pellion::testing::RectText(sub->geometry()).toStdString();
            EXPECT_GE(sub->widget()->height(), sub->widget()->minimumSizeHint().height());
            EXPECT_FALSE(covered.intersects(sub->geometry()));
            covered += sub->geometry();
        }
        EXPECT_EQ(covered, QRegion(FArea.viewport()->rect()));
    }
}
