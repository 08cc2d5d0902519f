/*
 * Tests of the instrument-and-chamber dialog, built from a TChooseInstrAndChmbrModel whose flag
 * and family number decide, as the test names put it, whether the instrument group is offered and
 * which chambers are listed. Each test sets the instrument, chamber and default flag through
 * SetInstrAndChamberType, then checks captions, checked radios and titles, and reads the choice
 * back through GetInstrAndChamberType.
 */
#include "acquisition/ui/setup/FChooseInstrAndChmbr.h"

#include "testing/GrabWidget.h"
#include "testing/ScriptedUserPrompts.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pellion {
using testing::TRecordedPrompt;
using testing::TScriptedUserPrompts;

namespace {

QStringList Captions(const TRadioGroupBox& Group) {
    // The captions come in findChildren order, which the tests take as the radios' order.
    QStringList captions;
    for (const QAbstractButton* radio : Group.findChildren<QAbstractButton*>())
        captions << radio->text();
    return captions;
}

QAbstractButton* Radio(const TRadioGroupBox& Group, std::int32_t Index) {
    return Group.findChildren<QAbstractButton*>().at(Index);
}

} // namespace

// The pressure chamber stored as default on a family-2 instrument: shown, and given back.
TEST(ChooseInstrAndChmbr, WithTheLibraryOnlyTheChamberIsChosen) {
    TfrmChooseInstrAndChmbr dialog(TChooseInstrAndChmbrModel(true, 2), nullptr);
    // Chamber 11 checks the fourth radio (index 3), and the default flag checks the box.
    dialog.SetInstrAndChamberType(4, 11, true);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select chamber"));
    EXPECT_FALSE(dialog.InstrGroup()->isVisible());
    EXPECT_EQ(dialog.width(), 270);
    EXPECT_EQ(Captions(*dialog.ChamberGroup()),
              (QStringList{"Novix", "Scout (Km)", "KHX Extreme temperature", "KHX High pressure"}));
    EXPECT_TRUE(Radio(*dialog.ChamberGroup(), 3)->isChecked());
    EXPECT_TRUE(dialog.UseAsDefaultBox()->isChecked());
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(dialog, "ChooseInstrAndChmbr_SelectChamber").isEmpty());
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), mrOk);
    std::int32_t instr = 5, chamber = 0;
    bool useDefault = false;
    // With the instrument group hidden, the instrument keeps the 5 it was given.
    dialog.GetInstrAndChamberType(instr, chamber, useDefault);
    EXPECT_EQ(instr, 5);  // as passed
    EXPECT_EQ(chamber, 11);
    EXPECT_TRUE(useDefault);
}

TEST(ChooseInstrAndChmbr, WithoutTheLibraryTheInstrumentAndEveryChamberAreOffered) {
    TScriptedUserPrompts prompts;
    TfrmChooseInstrAndChmbr dialog(TChooseInstrAndChmbrModel(false, 0), nullptr);
    // Instrument 5 checks the second instrument radio, and chamber 3 checks chamber radio 3.
    dialog.SetInstrAndChamberType(5, 3, false);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Instrument and chamber objects"));
    EXPECT_TRUE(dialog.InstrGroup()->isVisible());
    EXPECT_EQ(Captions(*dialog.InstrGroup()), (QStringList{"K-Series", "K-Series Simulation"}));
    EXPECT_EQ(Captions(*dialog.ChamberGroup()).size(), 6);
    EXPECT_TRUE(Radio(*dialog.InstrGroup(), 1)->isChecked());
    EXPECT_TRUE(Radio(*dialog.ChamberGroup(), 3)->isChecked());
    EXPECT_NE(dialog.UseAsDefaultBox()->toolTip().indexOf(QStringLiteral("press the Ctrl key at startup.")), -1);
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(dialog, "ChooseInstrAndChmbr").isEmpty());

    // Clicking instrument radio 0 and chamber radio 5 reads back as 4 and 11. The help click
    // records a prompt but leaves the dialog open.
    QTest::mouseClick(Radio(*dialog.InstrGroup(), 0), Qt::LeftButton);
    QTest::mouseClick(Radio(*dialog.ChamberGroup(), 5), Qt::LeftButton);
    QTest::mouseClick(dialog.HelpButton(), Qt::LeftButton);
    ASSERT_EQ(prompts.Prompts().size(), 1u);
    EXPECT_EQ(prompts.Prompts()[0].Kind, TRecordedPrompt::pkHelp);
    EXPECT_EQ(prompts.Prompts()[0].HelpContext, 10012);

    std::int32_t instr = 0, chamber = 0;
    bool useDefault = true;
    dialog.GetInstrAndChamberType(instr, chamber, useDefault);
    EXPECT_EQ(instr, 4);
    EXPECT_EQ(chamber, 11);
    EXPECT_FALSE(useDefault);
    // Escape ends the dialog with mrCancel.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), mrCancel);
}

TEST(ChooseInstrAndChmbr, AOneSensorFamilyOffersOnlyTheEntryModel) {
    TfrmChooseInstrAndChmbr dialog(TChooseInstrAndChmbrModel(true, 1), nullptr);
    // With only "Novix" listed, the given chamber 3 is not kept; it reads back as 100.
    dialog.SetInstrAndChamberType(4, 3, false);
    EXPECT_EQ(Captions(*dialog.ChamberGroup()), QStringList{"Novix"});
    std::int32_t instr = 4, chamber = 0;
    bool useDefault = true;
    dialog.GetInstrAndChamberType(instr, chamber, useDefault);
    EXPECT_EQ(chamber, 100);
}

} // namespace pellion
