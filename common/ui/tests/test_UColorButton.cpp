#include "common/ui/UColorButton.h"

#include "testing/GrabWidget.h"

#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace pellion;

namespace {

// A button in a window, shown, with room around it for the mouse to leave to.
struct ShownButton {
    std::unique_ptr<QWidget> Window = std::make_unique<QWidget>();
    TColorButton* Button = new TColorButton(QStringLiteral("Start"), Window.get());  // owned by Window

    ShownButton() {
        Window->resize(200, 80);
        Button->setGeometry(20, 20, 100, 30);
        Window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    }
    // The face left of the caption: neither frame nor text.
    QRgb FacePixel() const { return Button->grab().toImage().pixel(8, 15) & 0xFFFFFF; }
};

} // namespace

TEST(ColorButton, HoverShowsTheHoverColourAndLeavingRestoresTheBackColour) {
    ShownButton b;
    EXPECT_EQ(b.FacePixel(), 0xF0F0F0u);
    QTest::mouseMove(b.Button, QPoint(50, 15));
    ASSERT_TRUE(b.Button->MouseOverButton());
    EXPECT_EQ(b.FacePixel(), 0xFFFFFFu);
    QTest::mouseMove(b.Window.get(), QPoint(180, 70));
    EXPECT_FALSE(b.Button->MouseOverButton());
    EXPECT_EQ(b.FacePixel(), 0xF0F0F0u);
}

// TColor keeps red in the low byte; a swapped conversion would paint blue.
TEST(ColorButton, PaintsTheColoursItIsGivenInTheirOwnByteOrder) {
    ShownButton b;
    b.Button->SetBackColor(0x0000FF);
    b.Button->SetHoverColor(0xFF0000);
    EXPECT_EQ(b.FacePixel(), 0xFF0000u);  // QRgb is 0xRRGGBB: red
    QTest::mouseMove(b.Button, QPoint(50, 15));
    EXPECT_EQ(b.FacePixel(), 0x0000FFu);  // blue
}

TEST(ColorButton, TheDefaultButtonGetsAFrameInTheWindowFrameColour) {
    ShownButton b;
    b.Button->setFocusPolicy(Qt::NoFocus);  // focus alone draws the frame too
    b.Button->clearFocus();
    const QRgb frameColour = b.Button->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF;
    EXPECT_NE(b.Button->grab().toImage().pixel(50, 0) & 0xFFFFFF, frameColour);
    b.Button->setDefault(true);
    EXPECT_TRUE(b.Button->IsFocused());
    EXPECT_EQ(b.Button->grab().toImage().pixel(50, 0) & 0xFFFFFF, frameColour);
}

TEST(ColorButton, AHoveredButtonIsGrabbedToAPicture) {
    ShownButton b;
    b.Button->setDefault(true);
    QTest::mouseMove(b.Button, QPoint(50, 15));
    const QString path = pellion::testing::GrabWidgetToPng(*b.Button, QStringLiteral("ColorButtonHovered"));
    ASSERT_FALSE(path.isEmpty());
    const QImage saved(path);
    ASSERT_EQ(saved.size(), QSize(100, 30));
    EXPECT_EQ(saved.pixel(8, 15) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_TRUE(QFileInfo(path).size() > 0);
}
