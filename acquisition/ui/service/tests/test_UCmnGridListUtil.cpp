/*
 * Tests TGridListUtil, which lays fields out as rows of a five-column grid and reads them back.
 * The columns are title, bytes in hex low first, value text, type code and hint. The same sequence
 * of Update calls either writes the rows or reads edited value text back into the fields,
 * depending on the Write flag. StartUpdate puts the row cursor at 1, leaving row 0 to the window,
 * and when writing it clears old cells. A privileged row is read back only after
 * SetCanWritePrivilegedValues(true), and a failed conversion throws ERangeError, EConvertError or
 * EStrToFloatError without touching the field. The last test runs the same calls over a
 * QTableWidget through TGridListTable.
 */
#include "acquisition/core/instrument/UCmnGridListUtil.h"
#include "acquisition/ui/service/UGridListTable.h"

#include <QTableWidget>

#include <gtest/gtest.h>

#include <array>

using namespace pellion;

namespace {

// The columns of a value row.
struct Row {
    std::string Title, Hex, Value, Type, Hint;
};

// Cell takes the column first, then the row.
Row RowOf(const IGridListCells& Grid, std::int32_t R) {
    return {Grid.Cell(0, R), Grid.Cell(1, R), Grid.Cell(2, R), Grid.Cell(3, R), Grid.Cell(4, R)};
}

// A record with one field of every kind, laid out by one sequence of calls.
struct Record {
    std::uint16_t W = 4660;
    std::int16_t SmallInt = -2;
    std::uint16_t Date = 1000;
    std::uint8_t B = 200;
    std::uint16_t Dip = 5;
    std::uint32_t Card = 4000000000u;
    std::int32_t Int = -123456;
    float Single = 0.1f;
    std::uint32_t IntSingle = 0x40490FDB;  // pi
    std::array<std::uint8_t, 8> Text{'A', 'B'};
    std::array<std::uint8_t, 5> Ocxo{0x00, 0x00, 0x80, 0x3F, 7};  // 1.0 and phase 7
    std::array<std::int32_t, 2> Ints{3, -4};
    std::array<float, 2> Singles{1.5f, -2.25f};
    std::array<std::uint32_t, 1> SingleWords{0x3F800000};
    std::array<TInstrumentChanCounterRec, 2> Counters{{{11, 12}, {21, 22}}};

    bool operator==(const Record&) const = default;
};

// Writing fills rows 1 to 21. Words through the byte array take rows 1 to 10, the OCXO takes rows
// 11 and 12 (offset and phase), Gain rows 13 and 14, Coef rows 15 and 16, the word array row 17,
// and the two channels two counter rows each, 18 to 21. Reading must repeat exactly this order,
// since each call consumes the row under the cursor.
void Layout(TGridListUtil& U, bool Write, Record& R) {
    U.StartUpdate(Write);
    U.UpdateValueW(Write, "Word", "a word", R.W);
    U.UpdateValueSmallInt(Write, "SmallInt", "", R.SmallInt);
    U.UpdateValueWToDate(Write, "Service date", "", R.Date);
    U.UpdateValueB(Write, "Byte", "", R.B);
    U.UpdateValueDIPSwitch(Write, "Switches", "", R.Dip);
    U.UpdateValueCard(Write, "Card", "", R.Card);
    U.UpdateValueInt(Write, "Int", "", R.Int);
    U.UpdateValueSingle(Write, "Single", "", R.Single);
    U.UpdateValueIntSingle(Write, "IntSingle", "", R.IntSingle);
    U.UpdateByteArrayAsString(Write, "Serial", "", R.Text);
    U.UpdateValueOCXO(Write, "Osc", "the oscillator", R.Ocxo);
    U.UpdateIntArray(Write, "Gain", "", R.Ints);
    U.UpdateSingleArray(Write, "Coef", "", std::span<float>(R.Singles));
    U.UpdateSingleArray(Write, "Word", "", std::span<std::uint32_t>(R.SingleWords));
    U.UpdateValueChanCount(Write, 2, R.Counters);
}

// Writes one value to row 1 of a fresh grid and gives the grid.
template <class T, class Op>
TGridListRows Written(Op Update, T Value) {
    // A fresh grid is written once, so the value always lands in row 1.
    TGridListRows grid;
    TGridListUtil u(grid);
    u.StartUpdate(true);
    (u.*Update)(true, "Title", "Hint", Value);
    return grid;
}

} // namespace

TEST(GridListUtil, AWordShowsItsBytesLowFirstAndItsDecimalValue) {
    // 4660 = 0x1234 gives "34 12". The row is privileged unless SetPrivilegedWrite(false) was
    // called, hence the leading P of "PWO".
    const TGridListRows grid = Written(&TGridListUtil::UpdateValueW, std::uint16_t(4660));
    const Row r = RowOf(grid, 1);
    EXPECT_EQ(r.Title, "Title");
    EXPECT_EQ(r.Hex, "34 12");
    EXPECT_EQ(r.Value, "4660");
    EXPECT_EQ(r.Type, "PWO");
    EXPECT_EQ(r.Hint, "Hint");
}

TEST(GridListUtil, SwitchBitsShowBitZeroFirstAndNeedEightCharacters) {
    TGridListRows grid = Written(&TGridListUtil::UpdateValueDIPSwitch, std::uint16_t(5));
    // 5 sets bits 0 and 2, written bit zero first as "10100000".
    EXPECT_EQ(grid.Cell(2, 1), "10100000");
    EXPECT_EQ(grid.Cell(3, 1), "PD7");

    struct Case { const char* text; int result; };  // -1 range error, -2 conversion error
    // "10100001" sets bits 0, 2 and 7: 1 + 4 + 128 = 133. Only the first eight characters count,
    // so "00000000111" reads as 0. A short text of valid digits is a range error, but "1x1" shows
    // that a bad character is reported as a conversion error even in a short text.
    const Case cases[] = {{"1010000", -1}, {"", -1}, {"10100001", 133}, {"00000000111", 0},
                          {"1x100000", -2}, {"1x1", -2}, {"1 100000", -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        grid.SetCell(2, 1, c.text);
        TGridListUtil u(grid);
        // Switch rows are privileged, so reading them back needs this permission.
        u.SetCanWritePrivilegedValues(true);
        u.StartUpdate(false);
        // 0xBEEF marks the field, so an untouched value proves a failed row stored nothing.
        std::uint16_t value = 0xBEEF;
        if (c.result == -1) {
            EXPECT_THROW(u.UpdateValueDIPSwitch(false, "", "", value), ERangeError);
        } else if (c.result == -2) {
            try {
                u.UpdateValueDIPSwitch(false, "", "", value);
                ADD_FAILURE() << "no error";
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.Message(), "DIP switch string must be 8 characters long and only consist of \"0\" and \"1\"");
            }
        } else {
            u.UpdateValueDIPSwitch(false, "", "", value);
            EXPECT_EQ(value, c.result);
            continue;
        }
        EXPECT_EQ(value, 0xBEEF);  // a failed row stores nothing
    }
}

TEST(GridListUtil, AByteArrayShowsItsCharactersAndReadsBackPaddedWithZeros) {
    std::array<std::uint8_t, 8> bytes{'A', 'B'};
    TGridListRows grid;
    TGridListUtil u(grid);
    u.StartUpdate(true);
    u.UpdateByteArrayAsString(true, "Serial", "", bytes);
    // A byte array leaves the hex column empty, and its type code carries the array length, 8.
    EXPECT_EQ(grid.Cell(1, 1), "");
    EXPECT_EQ(grid.Cell(2, 1), "AB");
    EXPECT_EQ(grid.Cell(3, 1), "PBA8");

    struct Case { const char* text; std::array<std::uint8_t, 8> bytes; };
    // Longer texts are cut to the array size. UTF-8 is decoded to code points, each below 256
    // stored as one byte ("é" is 0xE9). The rest is padded with zeros, so an empty text clears
    // every byte.
    const Case cases[] = {
        {"ABC", {'A', 'B', 'C', 0, 0, 0, 0, 0}},
        {"123456789AB", {'1', '2', '3', '4', '5', '6', '7', '8'}},  // beyond n: ignored
        {"\xC3\xA9t\xC3\xA9", {0xE9, 't', 0xE9, 0, 0, 0, 0, 0}},   // "été": code points below 256
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    u.SetCanWritePrivilegedValues(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        grid.SetCell(2, 1, c.text);
        // Filling with 0x55 makes the zero padding of each read visible.
        bytes.fill(0x55);
        u.StartUpdate(false);
        u.UpdateByteArrayAsString(false, "Serial", "", bytes);
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(GridListUtil, AByteArrayRefusesCharactersItCannotHoldAndKeepsItsBytes) {
    // The two-row grid is prepared by hand, with a type cell for a four-byte array and no writing
    // pass.
    TGridListRows grid(2);
    grid.SetCell(3, 1, "PBA4");
    TGridListUtil u(grid);
    u.SetCanWritePrivilegedValues(true);
    std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
    struct Case { const char* text; bool range; };
    // The euro sign and the emoji decode to code points above 255, which is a range error. The cut
    // sequence "A\xC3" and the lone byte 0x80 are not valid UTF-8, which is a conversion error.
    for (const Case& c : {Case{"A\xE2\x82\xAC", true}, Case{"A\xC3", false}, Case{"\x80", false},
                          Case{"\xF0\x9F\x98\x80", true}}) {
        SCOPED_TRACE(c.text);
        grid.SetCell(2, 1, c.text);
        u.StartUpdate(false);
        if (c.range)
            EXPECT_THROW(u.UpdateByteArrayAsString(false, "", "", bytes), ERangeError);
        else
            EXPECT_THROW(u.UpdateByteArrayAsString(false, "", "", bytes), EConvertError);
        EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    }
}

TEST(GridListUtil, APrivilegedRowIsReadBackOnlyWithPermission) {
    struct Case { bool privilegedWrite; bool canWrite; std::uint16_t stored; };
    // A privileged row without permission keeps 4660, and with permission stores the edit 99. A
    // row written as not privileged stores 99 even without permission.
    for (const Case& c : {Case{true, false, 4660}, Case{true, true, 99}, Case{false, false, 99}}) {
        SCOPED_TRACE(::testing::Message() << "privileged " << c.privilegedWrite << " allowed " << c.canWrite);
        TGridListRows grid;
        TGridListUtil u(grid);
        u.SetPrivilegedWrite(c.privilegedWrite);
        std::uint16_t value = 4660;
        u.StartUpdate(true);
        u.UpdateValueW(true, "Word", "", value);
        EXPECT_EQ(grid.Cell(3, 1), c.privilegedWrite ? "PWO" : " WO");
        grid.SetCell(2, 1, "99");  // the user's edit
        u.SetCanWritePrivilegedValues(c.canWrite);
        u.StartUpdate(false);
        u.UpdateValueW(false, "Word", "", value);
        EXPECT_EQ(value, c.stored);
        // After one row the cursor is at 2 whether or not the value was stored.
        EXPECT_EQ(u.Row(), 2);  // a skipped row still moves on
    }
}

TEST(GridListUtil, ValuesOutsideTheirFieldOrTextsThatAreNoNumbersFailAndStoreNothing) {
    enum Kind { W, SmallInt, B, Card, Int, Single };
    enum Error { Range, Convert, Float };
    struct Case { Kind kind; const char* text; Error error; };
    const Case cases[] = {
        {W, "65536", Range}, {W, "-1", Range}, {W, "12a", Convert}, {SmallInt, "-32769", Range},
        {SmallInt, "32768", Range}, {B, "256", Range}, {B, "", Convert}, {Card, "-1", Range},
        {Card, "4294967296", Range}, {Int, "2147483648", Range}, {Int, "1.5", Convert},
        {Single, "1e39", Range}, {Single, "one", Float},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TGridListRows grid(2);
        grid.SetCell(2, 1, c.text);
        TGridListUtil u(grid);
        u.StartUpdate(false);
        Record r;
        const Record before = r;
        auto read = [&] {
            switch (c.kind) {
            case W: u.UpdateValueW(false, "", "", r.W); break;
            case SmallInt: u.UpdateValueSmallInt(false, "", "", r.SmallInt); break;
            case B: u.UpdateValueB(false, "", "", r.B); break;
            case Card: u.UpdateValueCard(false, "", "", r.Card); break;
            case Int: u.UpdateValueInt(false, "", "", r.Int); break;
            case Single: u.UpdateValueSingle(false, "", "", r.Single); break;
            }
        };
        switch (c.error) {
        case Range: EXPECT_THROW(read(), ERangeError); break;
        case Convert: EXPECT_THROW(read(), EConvertError); break;
        case Float: EXPECT_THROW(read(), EStrToFloatError); break;
        }
        // The defaulted comparison covers every field, so any stray write elsewhere in the record
        // would fail too.
        EXPECT_EQ(r, before);
    }
}

TEST(GridListUtil, TheSameCallsLayARecordOutAndReadItBack) {
    TGridListRows grid;
    grid.SetCell(0, 0, "header");
    TGridListUtil u(grid);
    Record original;
    Layout(u, true, original);
    // Writing starts at row 1 and never touches the header cell.
    EXPECT_EQ(grid.Cell(0, 0), "header");  // row 0 is the window's

    // Rows of the composite values.
    EXPECT_EQ(RowOf(grid, 11).Title, "OCXO offset Hz");
    // The offset row gets a fixed title. Its first four bytes read as the float 1.0, and the phase
    // row below carries the caller's title and the fifth byte.
    EXPECT_EQ(RowOf(grid, 11).Hex, "00 00 80 3F ");
    EXPECT_EQ(RowOf(grid, 11).Value, "1");
    EXPECT_EQ(RowOf(grid, 11).Type, "PSi");
    EXPECT_EQ(RowOf(grid, 12).Title, "Osc(OCXO Phase)");
    EXPECT_EQ(RowOf(grid, 12).Hex, "07");
    EXPECT_EQ(RowOf(grid, 12).Type, "POL");
    // Array elements get the title with "_" and their index appended.
    EXPECT_EQ(RowOf(grid, 13).Title, "Gain_0");
    EXPECT_EQ(RowOf(grid, 14).Title, "Gain_1");
    EXPECT_EQ(RowOf(grid, 18).Title, "Chan_1DecCount");
    EXPECT_EQ(RowOf(grid, 18).Type, "PCA");
    EXPECT_EQ(RowOf(grid, 21).Title, "Chan_2RelCount");
    EXPECT_EQ(RowOf(grid, 21).Value, "22");
    EXPECT_EQ(RowOf(grid, 6).Value, "4000000000");
    // 4000000000 is 0xEE6B2800, shown low byte first.
    EXPECT_EQ(RowOf(grid, 6).Hex, "00 28 6B EE");
    // The word 0x40490FDB is shown as bytes, low first.
    EXPECT_EQ(RowOf(grid, 9).Hex, "DB 0F 49 40");
    EXPECT_GE(grid.RowCount(), 22);

    // Text starts as 0x55 bytes, so equality with "AB" followed by zeros proves the read-back
    // writes the padding.
    Record read{.W = 0, .SmallInt = 0, .Date = 0, .B = 0, .Dip = 0, .Card = 0, .Int = 0, .Single = 0,
                .IntSingle = 0, .Text = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}, .Ocxo = {},
                .Ints = {}, .Singles = {}, .SingleWords = {}, .Counters = {}};
    // Every row laid out here was written as privileged, so without this permission the read would
    // keep the zeros.
    u.SetCanWritePrivilegedValues(true);
    Layout(u, false, read);
    EXPECT_EQ(read, original);
}

TEST(GridListUtil, WritingClearsOldRowsAndGrowsTheGridInStepsOfFive) {
    // Thirty existing rows keep their count, but their cells are cleared when writing starts.
    TGridListRows grid(30);
    grid.SetCell(2, 25, "stale");
    TGridListUtil u(grid);
    u.StartUpdate(true);
    EXPECT_EQ(grid.Cell(2, 25), "");
    EXPECT_EQ(grid.RowCount(), 30);

    TGridListRows small(1);
    TGridListUtil v(small);
    v.StartUpdate(true);
    std::int32_t x = 1;
    for (int i = 0; i < 7; ++i) {
        v.UpdateValueInt(true, "x", "", x);
        // The grid grows by five rows at a time so that it always holds at least one row past the
        // cursor. From one row it reaches 11 after seven values.
        EXPECT_GE(small.RowCount(), v.Row() + 1);
    }
    EXPECT_EQ(small.RowCount(), 11);
    // From cursor 8, skipping 20 rows puts the next value at row 28, far beyond the grid, which
    // grows to hold it.
    v.SkipRows(20);
    v.UpdateValueInt(true, "far", "", x);
    EXPECT_EQ(small.Cell(0, 28), "far");
}

TEST(GridListUtil, OcxoAndCounterBoundsAreChecked) {
    TGridListRows grid;
    TGridListUtil u(grid);
    u.StartUpdate(true);
    std::array<std::uint8_t, 4> shortOcxo{};
    // An OCXO entry needs five bytes, four for the offset and one for the phase.
    EXPECT_THROW(u.UpdateValueOCXO(true, "Osc", "", shortOcxo), ERangeError);
    std::array<TInstrumentChanCounterRec, 1> counters{};
    // Two channels need at least two counter records.
    EXPECT_THROW(u.UpdateValueChanCount(true, 2, counters), ERangeError);
    // Both checks fail before any row is used.
    EXPECT_EQ(u.Row(), 1);  // nothing was written
}

// A bad phase stops the read-back before the offset row's value is stored.
TEST(GridListUtil, AnOcxoEntryIsStoredWholeOrNotAtAll) {
    TGridListRows grid;
    TGridListUtil u(grid);
    std::array<std::uint8_t, 5> ocxo{0x00, 0x00, 0x80, 0x3F, 7};
    u.StartUpdate(true);
    u.UpdateValueOCXO(true, "Osc", "", ocxo);
    grid.SetCell(2, 1, "2.5");
    // A phase of 300 does not fit a byte, so the valid offset 2.5 on row 1 is not stored either.
    grid.SetCell(2, 2, "300");
    u.SetCanWritePrivilegedValues(true);
    u.StartUpdate(false);
    EXPECT_THROW(u.UpdateValueOCXO(false, "Osc", "", ocxo), ERangeError);
    EXPECT_EQ(ocxo, (std::array<std::uint8_t, 5>{0x00, 0x00, 0x80, 0x3F, 7}));
    grid.SetCell(2, 2, "9");
    u.StartUpdate(false);
    u.UpdateValueOCXO(false, "Osc", "", ocxo);
    // 2.5f is 0x40200000, stored low byte first as 00 00 20 40, with phase 9 after it.
    EXPECT_EQ(ocxo, (std::array<std::uint8_t, 5>{0x00, 0x00, 0x20, 0x40, 9}));
}

// The grid list's header row is the table's own header: the first value is the table's first
// row, with no blank editable row between.
TEST(GridListTable, TheTableWidgetCarriesTheRowsAndTheUsersEdits) {
    // The table starts with no rows and two columns. Wrapping it widens it to five columns, and
    // the header counts as row 0.
    QTableWidget table(0, 2);
    table.setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Name")));
    TGridListTable cells(table);
    EXPECT_EQ(table.columnCount(), 5);
    EXPECT_EQ(cells.RowCount(), 1);  // the header row alone
    EXPECT_EQ(cells.Cell(0, 0), "Name");
    TGridListUtil u(cells);
    std::uint16_t value = 4660;
    u.StartUpdate(true);
    u.UpdateValueW(true, "Word", "a word", value);
    // Grid row 1 is table row 0.
    ASSERT_NE(table.item(0, 1), nullptr);
    EXPECT_EQ(table.item(0, 0)->text(), QStringLiteral("Word"));
    EXPECT_EQ(table.item(0, 1)->text(), QStringLiteral("34 12"));
    EXPECT_EQ(table.item(0, 2)->text(), QStringLiteral("4660"));
    EXPECT_EQ(table.horizontalHeaderItem(0)->text(), QStringLiteral("Name"));
    // Setting row 0 writes the horizontal header item.
    cells.SetCell(1, 0, "Bytes");
    EXPECT_EQ(table.horizontalHeaderItem(1)->text(), QStringLiteral("Bytes"));

    table.item(0, 2)->setText(QStringLiteral("1234"));
    u.StartUpdate(false);
    u.UpdateValueW(false, "Word", "", value);
    EXPECT_EQ(value, 4660);  // privileged, not allowed
    u.SetCanWritePrivilegedValues(true);
    u.StartUpdate(false);
    u.UpdateValueW(false, "Word", "", value);
    EXPECT_EQ(value, 1234);

    // Reading past the last row gives an empty text, but writing there throws. Column 5 is outside
    // the five columns in either direction.
    EXPECT_EQ(cells.Cell(2, 40), "");
    EXPECT_THROW(cells.SetCell(2, 40, "x"), ERangeError);
    EXPECT_THROW(cells.Cell(5, 1), ERangeError);
}
