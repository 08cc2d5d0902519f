/*
 * Tests the grid exporters: plain text, the binary worksheet, the zipped workbook and the
 * dispatcher that picks one by format. Each test writes a small grid into a `TTempFolder`, reads
 * the bytes back and compares them with expected text, golden records or the cells parsed from the
 * workbook's sheet XML. A grid is a list of columns: the first inner list fills the first column
 * from the top, and shorter columns leave empty cells below their end. The scoped helpers change
 * process-wide state and put it back in their destructors, so one case cannot leak into the next:
 * the user's decimal separator, an environment variable, and the hook that opens a saved document.
 * The failure tests also check that a refused or broken save leaves no new file and keeps an
 * existing one byte for byte.
 */
#include "acquisition/core/data/USaveGridData.h"

#include "acquisition/core/data/tests/FileSizeLimit.h"
#include "common/UCmnUtil.h"
#include "rtl/DelphiRtl.h"
#include "testing/ChildProgram.h"
#include "testing/TempHome.h"
#include "testing/ZipEntries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

using namespace pellion;
using pellion::testing::FileContent;
using pellion::testing::FolderEntries;
using pellion::testing::TScopedFileSizeLimit;
using pellion::testing::TTempFolder;
using pellion::testing::ZipEntry;

namespace {

// Binary mode keeps "\r\n" and every other byte as given, so the old file can later be compared
// exactly.
void WriteFileText(const std::string& FileName, const std::string& Bytes) {
    std::ofstream(FileName, std::ios::binary) << Bytes;
}

// The defaults are headers on, two decimals and a tab delimiter. The expected texts below that
// pass only a format rely on them.
TExportOptions Options(TExportDataFormat Format, bool InclHeaders = true, int Decimals = 2,
                       std::string Delimiter = "\t") {
    TExportOptions o;
    o.Format = Format;
    o.InclHeaders = InclHeaders;
    o.DecimalPlaces = Decimals;
    o.Delimiter = std::move(Delimiter);
    return o;
}

// The user's number format for the life of the object.
class TScopedFormat {
public:
    // The whole settings record is copied first and only its separator is changed. The destructor
    // then puts back every field, even when an assertion ends the test early.
    explicit TScopedFormat(char DecimalSeparator) : FSaved(UserFormatSettings()) {
        TFormatSettings s = FSaved;
        s.DecimalSeparator = DecimalSeparator;
        SetUserFormatSettings(s);
    }
    ~TScopedFormat() { SetUserFormatSettings(FSaved); }

private:
    TFormatSettings FSaved;
};

// Sets an environment variable for one scope. It records whether the variable existed, so the
// destructor either restores the old value or removes the variable again.
class TScopedEnv {
public:
    TScopedEnv(const char* Name, const std::string& Value) : FName(Name) {
        if (const char* old = std::getenv(Name))
            FSaved = old;
        ::setenv(Name, Value.c_str(), 1);
    }
    ~TScopedEnv() {
        if (FSaved)
            ::setenv(FName, FSaved->c_str(), 1);
        else
            ::unsetenv(FName);
    }

private:
    const char* FName;
    std::optional<std::string> FSaved;
};

class TScopedHook {
public:
    // `SetOpenDocumentHook` returns the hook it replaces, which is kept in `FSaved` and
    // reinstalled by the destructor. Tests use this to put a counting or checking lambda in place
    // of the program launch.
    explicit TScopedHook(TOpenDocumentHook Hook) : FSaved(SetOpenDocumentHook(std::move(Hook))) {}
    ~TScopedHook() { SetOpenDocumentHook(std::move(FSaved)); }

private:
    TOpenDocumentHook FSaved;
};

// ---- Text

std::string OneCellText(double Value, int Decimals) {
    // One column of one value and no headers, so the file holds exactly the formatted number and
    // one "\r\n".
    TTempFolder folder;
    const std::string name = folder.Path("cell.txt");
    std::string error;
    EXPECT_TRUE(SaveGridAsText(name, Options(TExportDataFormat::edfASCII, false, Decimals), {{Value}}, {}, error))
        << error;
    return FileContent(name);
}

TEST(SaveGridData, TextRoundsEachValueOnceHalfAwayAtItsPlaceOrItsSixteenthDigit) {
    struct Case {
        double value;
        int decimals;
        std::string text;
    };
    // Decimals are clamped: 40 acts as 18 and -3 as 0. A value is first cut to 16 significant
    // digits: 123456789012345678 becomes 1234567890123457 followed by zeros, which gives
    // "123456789012345700" with any decimals. Infinities become text and a NaN becomes an empty
    // cell.
    const Case cases[] = {
        {14850123.123456789, 9, "14850123.123456790"},  // the 16th digit comes first
        {1.005, 2, "1.00"},                             // 1.00499999...: rounded once, not twice
        {0.285, 2, "0.28"},                             // 0.28499999...
        {12.345, 2, "12.35"},                           // 12.3450000000000006...
        {4950123.456, 2, "4950123.46"},
        {0.125, 2, "0.13"},  // an exact half goes away from zero
        {-0.125, 2, "-0.13"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {9.995, 2, "9.99"},
        {99.5, 0, "100"},
        {-0.001, 2, "0.00"},  // no sign on a zero
        {-0.0, 1, "0.0"},
        {0.0, 3, "0.000"},
        {1e-7, 3, "0.000"},
        {123456789012345678.0, 0, "123456789012345700"},
        {123456789012345678.0, 2, "123456789012345700.00"},
        {0.1, 18, "0.100000000000000000"},
        {0.1, 40, "0.100000000000000000"},  // at most 18 decimals
        {7.0, -3, "7"},
        {1.7976931348623157e308, 0, "1797693134862316" + std::string(293, '0')},
        {INFINITY, 2, "INF"},
        {-INFINITY, 2, "-INF"},
        {NAN, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The number is followed by the line end because the single cell is also the whole line.
        EXPECT_EQ(OneCellText(c.value, c.decimals), c.text + "\r\n");
    }
}

TEST(SaveGridData, TextLinesHoldHeadersCellsAndEmptyCellsForMissingValues) {
    TTempFolder folder;
    const std::string name = folder.Path("grid.txt");
    // The first column is 0, 1.5, 3, the second has a NaN in its middle row, and the third holds
    // only 7.25, in the first data row. The grid has two headers for three columns, so the header
    // line ends with a delimiter and an empty cell.
    const TDoubleMatrix matrix{{0, 1.5, 3}, {4950000.123, NAN, 4950000.5}, {7.25}};
    // Starting from a non-empty text shows that a successful save clears the message.
    std::string error = "stale";
    ASSERT_TRUE(SaveGridAsText(name, Options(TExportDataFormat::edfASCII), matrix,
                               {"Time_1 [s]", "Temp [\u00B0C] \u00B5"}, error));
    EXPECT_EQ(error, "");
    // The third column is shorter than the first and has no header: empty cells, not a read
    // past its end. Headers in Windows-1252.
    EXPECT_EQ(FileContent(name), "Time_1 [s]\tTemp [\xB0" "C] \xB5\t\r\n"
                               "0.00\t4950000.12\t7.25\r\n"
                               "1.50\t\t\r\n"
                               "3.00\t4950000.50\t\r\n");
}

TEST(SaveGridData, TextUsesTheUsersDecimalSeparatorAndAnyDelimiter) {
    struct Case {
        char separator;
        std::string delimiter;
        std::string bytes;
    };
    // Each case pairs a decimal separator with a delimiter. The separator appears only inside
    // numbers, and the delimiter, including the two-character "; ", is written between cells
    // exactly as given.
    const Case cases[] = {
        {',', "; ", "a; b\r\n1,50; -2,25\r\n"},
        {'.', ",", "a,b\r\n1.50,-2.25\r\n"},
        {'.', "\t", "a\tb\r\n1.50\t-2.25\r\n"},
        {',', "|", "a|b\r\n1,50|-2,25\r\n"},
        {'.', "\u00A7", "a\xA7" "b\r\n1.50\xA7-2.25\r\n"},  // a special delimiter, single-byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delimiter);
        // Declared inside the loop, so each case's separator is undone before the next case sets
        // its own.
        TScopedFormat format(c.separator);
        TTempFolder folder;
        std::string error;
        ASSERT_TRUE(SaveGridAsText(folder.Path("d.txt"), Options(TExportDataFormat::edfASCII, true, 2, c.delimiter),
                                   {{1.5}, {-2.25}}, {"a", "b"}, error))
            << error;
        EXPECT_EQ(FileContent(folder.Path("d.txt")), c.bytes);
    }
}

TEST(SaveGridData, TextRefusesAnotherFormat) {
    TTempFolder folder;
    std::string error;
    // A format other than text is refused before anything is created, which the empty folder below
    // confirms.
    EXPECT_FALSE(SaveGridAsText(folder.Path("t.txt"), Options(TExportDataFormat::edfExcelV4Format), {{1}}, {"a"},
                                error));
    EXPECT_EQ(error, "Format has to be ASCII");
    EXPECT_TRUE(FolderEntries(folder.Root()).empty());
}

// ---- Binary worksheet

struct TRecord {
    // One worksheet record: its 16-bit type and the data bytes that follow its length field.
    std::uint16_t Type;
    std::string Data;
};

// Splits the file into records of a little-endian 16-bit type, a 16-bit length and that many data
// bytes. The loop needs four bytes for a record head. The expectations fail if a record runs past
// the end or if bytes are left over after the last whole record.
std::vector<TRecord> ReadRecords(const std::string& Bytes) {
    std::vector<TRecord> records;
    std::size_t at = 0;
    while (at + 4 <= Bytes.size()) {
        auto u16 = [&](std::size_t i) { return std::uint16_t(std::uint8_t(Bytes[i]) | std::uint8_t(Bytes[i + 1]) << 8); };
        const std::uint16_t type = u16(at), length = u16(at + 2);
        EXPECT_LE(at + 4 + length, Bytes.size());
        records.push_back({type, Bytes.substr(at + 4, length)});
        at += 4 + length;
    }
    EXPECT_EQ(at, Bytes.size());
    return records;
}

// Reads the Index-th little-endian 16-bit word of a record's data; for example, Index 1 combines
// bytes 2 and 3.
std::uint16_t Field(const std::string& Data, std::size_t Index) {
    return std::uint16_t(std::uint8_t(Data[2 * Index]) | std::uint8_t(Data[2 * Index + 1]) << 8);
}

TEST(SaveGridData, BinaryWorksheetOfTwoByTwoWithHeadersMatchesItsGoldenBytes) {
    TTempFolder folder;
    const std::string name = folder.Path("g.xls");
    std::string error;
    ASSERT_TRUE(SaveGridAsExcelV4(Options(TExportDataFormat::edfExcelV4Format), {{1.0, NAN}, {2.5, -2.0}}, {"A", "B"},
                                  error, name))
        << error;
    // The cells follow row by row after the header labels: 1.0 and 2.5 in the first data row, then
    // the NaN and -2.0 in the second. A NaN is a label of length zero, not a number record.
    const std::string golden =
        std::string("\x09\x08\x08\x00" "\x00\x00\x10\x00\x00\x00\x00\x00", 12) +             // beginning of file
        std::string("\x42\x00\x02\x00" "\xE4\x04", 6) +                                         // code page 1252
        std::string("\x00\x02\x0A\x00" "\x00\x00\x03\x00\x00\x00\x02\x00\x00\x00", 14) +     // dimensions: 3 rows, 2 columns
        std::string("\x04\x00\x09\x00" "\x00\x00\x00\x00" "\x00\x00\x00" "\x01" "A", 13) +   // header labels
        std::string("\x04\x00\x09\x00" "\x00\x00\x01\x00" "\x00\x00\x00" "\x01" "B", 13) +
        std::string("\x03\x00\x0F\x00" "\x01\x00\x00\x00" "\x00\x00\x00" "\x00\x00\x00\x00\x00\x00\xF0\x3F", 19) +  // 1.0
        std::string("\x03\x00\x0F\x00" "\x01\x00\x01\x00" "\x00\x00\x00" "\x00\x00\x00\x00\x00\x00\x04\x40", 19) +  // 2.5
        std::string("\x04\x00\x08\x00" "\x02\x00\x00\x00" "\x00\x00\x00" "\x00", 12) +      // NaN: an empty label
        std::string("\x03\x00\x0F\x00" "\x02\x00\x01\x00" "\x00\x00\x00" "\x00\x00\x00\x00\x00\x00\x00\xC0", 19) +  // -2.0
        std::string("\x0A\x00\x00\x00", 4);                                                   // end of file
    EXPECT_EQ(FileContent(name), golden);
}

TEST(SaveGridData, BinaryWorksheetDimensionsCountTheHeaderRow) {
    // The dimensions record is the third record. Its second word is the row count, 4 with the
    // header row and 3 without, and its fourth word is the column count, here 2.
    for (bool headers : {true, false}) {
        SCOPED_TRACE(headers);
        TTempFolder folder;
        std::string error;
        ASSERT_TRUE(SaveGridAsExcelV4(Options(TExportDataFormat::edfExcelV4Format, headers), {{1, 2, 3}, {4, 5}},
                                      {"a", "b"}, error, folder.Path("d.xls")))
            << error;
        const auto records = ReadRecords(FileContent(folder.Path("d.xls")));
        ASSERT_GE(records.size(), 3u);
        ASSERT_EQ(records[2].Type, 0x0200);
        EXPECT_EQ(Field(records[2].Data, 1), headers ? 4 : 3);
        EXPECT_EQ(Field(records[2].Data, 3), 2);
        // The second column ends early: its third cell is an empty label in the last data row.
        const TRecord& last = records[records.size() - 2];
        EXPECT_EQ(last.Type, 0x0004);
        EXPECT_EQ(last.Data.size(), 8u);
        EXPECT_EQ(Field(last.Data, 0), headers ? 3 : 2);
        EXPECT_EQ(Field(last.Data, 1), 1);
        EXPECT_EQ(last.Data[7], '\0');
    }
}

TEST(SaveGridData, BinaryWorksheetLabelsAreSingleByteAndCutTo255) {
    TTempFolder folder;
    std::string error;
    // The degree sign becomes one byte in the single-byte code page, so the header is 301 bytes.
    // It is cut to 255, which shows as the length byte 255 and the degree byte followed by 254 of
    // the 300 x's.
    const std::string longHeader = "\u00B0" + std::string(300, 'x');
    ASSERT_TRUE(SaveGridAsExcelV4(Options(TExportDataFormat::edfExcelV4Format), {{1}}, {longHeader}, error,
                                  folder.Path("l.xls")))
        << error;
    const auto records = ReadRecords(FileContent(folder.Path("l.xls")));
    ASSERT_EQ(records[3].Type, 0x0004);
    EXPECT_EQ(records[3].Data.size(), 8u + 255u);
    EXPECT_EQ(std::uint8_t(records[3].Data[7]), 255);
    EXPECT_EQ(records[3].Data.substr(8), "\xB0" + std::string(254, 'x'));
}

// Infinities are the texts the other formats write, and the file names its labels' code page.
// An outside reader, where one is installed, must read both back as written.
TEST(SaveGridData, BinaryWorksheetWritesInfinitiesAsTextAndNamesItsCodePage) {
    TTempFolder folder;
    const std::string name = folder.Path("i.xls");
    std::string error;
    ASSERT_TRUE(SaveGridAsExcelV4(Options(TExportDataFormat::edfExcelV4Format),
                                  {{INFINITY, 1.5}, {-INFINITY, NAN}}, {"T [\u00B0C]", "f3_1 [Hz]"}, error, name))
        << error;
    // The second record names the code page, and its first word must read 1252.
    const auto records = ReadRecords(FileContent(name));
    ASSERT_GE(records.size(), 2u);
    ASSERT_EQ(records[1].Type, 0x0042);
    EXPECT_EQ(Field(records[1].Data, 0), 1252);
    std::vector<std::string> labels;
    std::size_t numbers = 0;
    // Labels keep file order: both headers, then the first data row's "INF", then the second row's
    // "-INF" and the empty label of the NaN.
    for (const TRecord& r : records) {
        if (r.Type == 0x0004)
            labels.push_back(r.Data.substr(8));
        numbers += r.Type == 0x0003;
    }
    EXPECT_EQ(numbers, 1u);  // 1.5: the infinities are labels, the NaN an empty one
    EXPECT_EQ(labels, (std::vector<std::string>{"T [\xB0" "C]", "f3_1 [Hz]", "INF", "-INF", ""}));

    // xlrd reads the old worksheets and decodes labels by the file's code page.
    std::string ignored;
    // The probe exits with 1 when xlrd cannot be imported. Any non-zero result ends the test here,
    // with only the byte checks done.
    if (pellion::testing::RunChildProgram("/usr/bin/python3", {"-c", "import sys\ntry:\n import xlrd\nexcept ImportError:\n sys.exit(1)"}, ignored) != 0)
        return;
    const std::string out = folder.Path("cells.txt");
    // Joins every cell of the first sheet row by row with "|" into a UTF-8 file. The empty label
    // of the NaN therefore shows as the trailing "|", and the number reads back as "1.5".
    const std::string script =
        "import sys, xlrd\n"
        "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
        "open(sys.argv[2], 'w', encoding='utf-8').write('|'.join(str(s.cell_value(r, c)) "
        "for r in range(s.nrows) for c in range(s.ncols)))\n";
    const std::string scriptFile = folder.Path("read.py");
    std::ofstream(scriptFile) << script;
    ASSERT_EQ(pellion::testing::RunChildProgram("/usr/bin/python3", {scriptFile, name, out}), 0);
    EXPECT_EQ(FileContent(out), "T [\u00B0C]|f3_1 [Hz]|INF|-INF|1.5|");
}

TEST(SaveGridData, BinaryWorksheetRefusesMoreThan65534RowsOrColumns) {
    struct Case {
        std::size_t rows, cols;
        bool headers;
        std::string error;
    };
    // The row limit counts the header row: 65534 data rows plus a header make 65535 rows, which is
    // refused, while the same rows without a header are written. 65535 columns are refused even
    // without headers.
    const Case cases[] = {
        {65534, 1, true, "Excel cannot handle more than 65534 rows."},  // 65535 with the header
        {65534, 1, false, ""},
        {1, 65535, false, "Excel cannot handle more than 65534 columns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        TTempFolder folder;
        // `c.cols` columns of `c.rows` ones each; every column gets a header "h".
        const TDoubleMatrix matrix(c.cols, TDoubleArray(c.rows, 1.0));
        std::string error;
        const bool saved = SaveGridAsExcelV4(Options(TExportDataFormat::edfExcelV4Format, c.headers), matrix,
                                             TStringArray(c.cols, "h"), error, folder.Path("big.xls"));
        EXPECT_EQ(saved, c.error.empty());
        EXPECT_EQ(error, c.error);
        // A refused grid leaves no file behind, and an accepted one exists.
        EXPECT_EQ(std::filesystem::exists(folder.Path("big.xls")), saved);
    }
}

// ---- Workbook

// The text between Open and Close in Xml from At on; empty when absent.
std::string Between(const std::string& Xml, std::size_t At, std::size_t End, const std::string& Open,
                    const std::string& Close) {
    // The search for `Open` is limited to `[At, End)`, so a cell's `<v>` is looked for only inside
    // that cell and never in the cell after it.
    const std::size_t b = Xml.find(Open, At);
    if (b == std::string::npos || b >= End)
        return std::string();
    const std::size_t e = Xml.find(Close, b + Open.size());
    return Xml.substr(b + Open.size(), e - b - Open.size());
}

// Cell reference ("B3") to its content: a number as written, a string as "'" + text.
// (A plain scan: std::regex trips g++ 12's false warnings in the sanitizer tree.)
std::map<std::string, std::string> SheetCells(const std::string& SheetXml) {
    std::map<std::string, std::string> cells;
    // Walks every cell start tag. The reference is the text up to the next quote, for example
    // "B4".
    for (std::size_t at = SheetXml.find("<c r=\""); at != std::string::npos; at = SheetXml.find("<c r=\"", at + 1)) {
        const std::size_t refEnd = SheetXml.find('"', at + 6);
        const std::string ref = SheetXml.substr(at + 6, refEnd - at - 6);
        const std::size_t tagEnd = SheetXml.find('>', refEnd);
        // A self-closing tag has no content. Such cells are left out of the map, which is how
        // blank cells show in the tests.
        if (SheetXml[tagEnd - 1] == '/')
            continue;  // an empty cell
        const std::size_t end = SheetXml.find("</c>", tagEnd);
        // The `inlineStr` attribute counts only when it sits before the end of this cell's start
        // tag, not in a later cell.
        if (SheetXml.find("t=\"inlineStr\"", refEnd) < tagEnd) {
            const std::string body = SheetXml.substr(tagEnd + 1, end - tagEnd - 1);
            const std::size_t t = body.find("<t");
            const std::size_t textStart = body.find('>', t) + 1;
            // The text of the first `<t ...>` element, with the "'" prefix that marks it as a
            // string; for example, A1 becomes "'Time_1 [s]".
            cells[ref] = "'" + body.substr(textStart, body.find("</t>") - textStart);
        } else {
            cells[ref] = Between(SheetXml, tagEnd, end, "<v>", "</v>");
        }
    }
    return cells;
}

TEST(SaveGridData, WorkbookHoldsHeaderStringsNumbersAndBlanksInOneSheet) {
    TTempFolder folder;
    const std::string name = folder.Path("w.xlsx");
    std::string error;
    ASSERT_TRUE(SaveGridWithExcel(Options(TExportDataFormat::edfSaveUsingExcel),
                                  {{0.5, 1.5, 2.5}, {4950000.123456789, NAN, -1}, {INFINITY}},
                                  {"Time_1 [s]", "f1_1 [Hz] \u00B0 <&>"}, name, false, error))
        << error;
    // Three columns and two headers: C1 is blank, INF in the third column becomes the string in
    // C2, and the header's "<&>" appears XML-escaped.
    const auto cells = SheetCells(ZipEntry(name, "xl/worksheets/sheet1.xml"));
    const std::map<std::string, std::string> strings{
        {"A1", "'Time_1 [s]"}, {"B1", "'f1_1 [Hz] \u00B0 &lt;&amp;&gt;"}, {"C2", "'INF"}};
    const std::map<std::string, double> numbers{{"A2", 0.5},  {"A3", 1.5}, {"A4", 2.5},
                                                {"B2", 4950000.123456789}, {"B4", -1}};
    EXPECT_EQ(cells.size(), strings.size() + numbers.size());  // B3 (NaN), C1 (no header), C3 and C4 stay blank
    for (const auto& [ref, expected] : strings)
        EXPECT_EQ(cells.count(ref) ? cells.at(ref) : "<blank>", expected) << ref;
    for (const auto& [ref, expected] : numbers) {
        ASSERT_TRUE(cells.count(ref)) << ref;
        // Numbers are compared as doubles because the test does not fix how many digits the sheet
        // writes.
        EXPECT_EQ(std::stod(cells.at(ref)), expected) << ref;
    }
    // `ZipEntry` answers "<no entry>" for an absent entry: the grid fills only one sheet.
    EXPECT_EQ(ZipEntry(name, "xl/worksheets/sheet2.xml"), "<no entry>");
}

TEST(SaveGridData, WorkbookWithoutHeadersStartsWithData) {
    TTempFolder folder;
    std::string error;
    // With headers off, the header "unused" is ignored and the data start in A1.
    ASSERT_TRUE(SaveGridWithExcel(Options(TExportDataFormat::edfSaveUsingExcel, false), {{3.25}}, {"unused"},
                                  folder.Path("n.xlsx"), false, error))
        << error;
    const auto cells = SheetCells(ZipEntry(folder.Path("n.xlsx"), "xl/worksheets/sheet1.xml"));
    EXPECT_EQ(cells, (std::map<std::string, std::string>{{"A1", "3.25"}}));
}

TEST(SaveGridData, WorkbookRefusesWhatTheSpreadsheetCannotHold) {
    TTempFolder folder;
    std::string error;
    // 16385 columns of one value are refused first. Then one column of 1048576 values plus the
    // header row makes 1048577 rows, which is also refused. Only the row message ends with a
    // period.
    EXPECT_FALSE(SaveGridWithExcel(Options(TExportDataFormat::edfSaveUsingExcel), TDoubleMatrix(16385, {1.0}),
                                   TStringArray(16385, "h"), folder.Path("c.xlsx"), false, error));
    EXPECT_EQ(error, "Excel cannot handle more than 16384 columns");
    EXPECT_FALSE(SaveGridWithExcel(Options(TExportDataFormat::edfSaveUsingExcel), {TDoubleArray(1048576, 1.0)},
                                   {"h"}, folder.Path("r.xlsx"), false, error));
    EXPECT_EQ(error, "Excel cannot handle more than 1048576 rows.");
    // Neither refused workbook created a file.
    EXPECT_TRUE(FolderEntries(folder.Root()).empty());
}

TEST(SaveGridData, SavingAWorkbookWithoutANameWritesNothing) {
    TTempFolder tmp;
    // TMPDIR points at an empty folder, so any temporary file that a nameless save created would
    // show in the listing below.
    TScopedEnv tmpdir("TMPDIR", tmp.Root());
    int opened = 0;
    TScopedHook hook([&](const std::string&) { ++opened; });
    std::string error = "stale";
    // With an empty name, saving without opening succeeds, writes nothing and calls no hook.
    EXPECT_TRUE(SaveGridWithExcel(Options(TExportDataFormat::edfSaveUsingExcel), {{1}}, {"a"}, "", false, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(FolderEntries(tmp.Root()).empty());
}

TEST(SaveGridData, OpeningAWorkbookHandsTheSavedFileToTheHook) {
    TTempFolder folder, tmp;
    TScopedEnv tmpdir("TMPDIR", tmp.Root());
    std::vector<std::string> opened;
    // The hook runs after the workbook is complete, so it can read the sheet back from the given
    // name.
    TScopedHook hook([&](const std::string& FileName) {
        // The file is complete when the program is asked to open it.
        EXPECT_EQ(SheetCells(ZipEntry(FileName, "xl/worksheets/sheet1.xml")).at("A2"), "42");
        opened.push_back(FileName);
    });
    std::string error;
    ASSERT_TRUE(SaveGridData(folder.Path("o.xlsx"), Options(TExportDataFormat::edfOpenInExcel), {{42}}, {"a"}, error))
        << error;
    // The same data are opened once with a name and once without. Without a name the hook is given
    // a new ".xlsx" in TMPDIR, and exactly one file appears there.
    ASSERT_TRUE(SaveGridData("", Options(TExportDataFormat::edfOpenInExcel), {{42}}, {"a"}, error)) << error;
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], folder.Path("o.xlsx"));
    // Without a name: a new file of its own in the temporary folder.
    EXPECT_EQ(std::filesystem::path(opened[1]).parent_path(), std::filesystem::path(tmp.Root()));
    EXPECT_EQ(std::filesystem::path(opened[1]).extension(), ".xlsx");
    EXPECT_EQ(FolderEntries(tmp.Root()).size(), 1u);
}

TEST(SaveGridData, OpeningFailsWithAMessageWhenNothingCanOpenIt) {
    TTempFolder folder;
    // An empty hook means nothing can open the file. The save then fails with a message that names
    // the file.
    TScopedHook noHook{TOpenDocumentHook()};
    std::string error;
    EXPECT_FALSE(SaveGridData(folder.Path("o.xlsx"), Options(TExportDataFormat::edfOpenInExcel), {{1}}, {"a"}, error));
    EXPECT_NE(error.find("o.xlsx"), std::string::npos) << error;

    // An exception thrown by the hook ends the save as a failure, and its message becomes the
    // error text unchanged.
    TScopedHook failing([](const std::string&) { throw Exception("No default program"); });
    EXPECT_FALSE(SaveGridData(folder.Path("o.xlsx"), Options(TExportDataFormat::edfOpenInExcel), {{1}}, {"a"}, error));
    EXPECT_EQ(error, "No default program");
}

// ---- The dispatcher and failures

TEST(SaveGridData, DispatchesEachFormatToItsWriter) {
    struct Case {
        TExportDataFormat format;
        std::string start;  // the first bytes of the file, empty when none is written
    };
    // The expected start bytes identify each writer; "PK" is the zip signature at the start of a
    // workbook. The last format succeeds here and writes no file.
    const Case cases[] = {
        {TExportDataFormat::edfASCII, "a\r\n"},
        {TExportDataFormat::edfExcelV4Format, std::string("\x09\x08\x08\x00", 4)},
        {TExportDataFormat::edfSaveUsingExcel, "PK"},
        {TExportDataFormat::edfSorvexFormat, ""},  // written by its own exporter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        TTempFolder folder;
        std::string error = "stale";
        // The path "f" has no extension, so the format in the options alone decides the writer.
        EXPECT_TRUE(SaveGridData(folder.Path("f"), Options(c.format), {{1}}, {"a"}, error));
        EXPECT_EQ(error, "");
        if (c.start.empty())
            EXPECT_TRUE(FolderEntries(folder.Root()).empty());
        else
            EXPECT_EQ(FileContent(folder.Path("f")).substr(0, c.start.size()), c.start);
    }
}

TEST(SaveGridData, HeadersMustExistWhenIncluded) {
    TTempFolder folder;
    std::string error = "stale";
    // Headers are included but the array is empty: the save is refused before any file is written.
    EXPECT_FALSE(SaveGridData(folder.Path("h.txt"), Options(TExportDataFormat::edfASCII), {{1}}, {}, error));
    EXPECT_EQ(error, "Column headers must be defined if included in save options.");
    EXPECT_TRUE(FolderEntries(folder.Root()).empty());
    // The same empty headers pass once headers are off, and the earlier message is cleared.
    EXPECT_TRUE(SaveGridData(folder.Path("h.txt"), Options(TExportDataFormat::edfASCII, false), {{1}}, {}, error));
    EXPECT_EQ(error, "");
}

// A save that fails half-way (here: the disk takes no more than 64 KiB) keeps the old file.
TEST(SaveGridData, AFailedSaveLeavesTheOldFileByteIdentical) {
    // 20 columns of 4000 cells: as text, each cell takes about 11 bytes ("4950000.12" and a
    // delimiter), roughly 880 KB, far past the 64 KiB limit. Each format therefore fails part way.
    const TDoubleMatrix matrix(20, TDoubleArray(4000, 4950000.123456));
    const TStringArray headers(20, "f");
    for (TExportDataFormat format : {TExportDataFormat::edfASCII, TExportDataFormat::edfExcelV4Format,
                                     TExportDataFormat::edfSaveUsingExcel}) {
        SCOPED_TRACE(int(format));
        TTempFolder folder;
        const std::string name = folder.Path("keep");
        const std::string old = "the previous export\r\n" + std::string(100000, 'x');
        WriteFileText(name, old);
        std::string error;
        bool saved = true;
        {
            // The braces lift the size limit before the old file is read back.
            TScopedFileSizeLimit limit(64 * 1024);
            saved = SaveGridData(name, Options(format), matrix, headers, error);
        }
        EXPECT_FALSE(saved);
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(FileContent(name) == old);
        // The exact listing shows that the failed save removed whatever it had created beside the
        // target.
        EXPECT_EQ(FolderEntries(folder.Root()), std::vector<std::string>{"keep"});  // no temporary file left
    }
}

TEST(SaveGridData, AWorkbookTheLibraryRefusesKeepsTheOldFile) {
    TTempFolder folder;
    const std::string name = folder.Path("keep.xlsx");
    WriteFileText(name, "old");
    std::string error;
    // A header of 40000 characters, which the workbook library refuses. The old three-byte file
    // must stay as it was, and nothing else is left in the folder.
    EXPECT_FALSE(SaveGridWithExcel(Options(TExportDataFormat::edfSaveUsingExcel), {{1}}, {std::string(40000, 'h')},
                                   name, false, error));
    EXPECT_NE(error.find("Cannot write the workbook"), std::string::npos) << error;
    EXPECT_EQ(FileContent(name), "old");
    EXPECT_EQ(FolderEntries(folder.Root()), std::vector<std::string>{"keep.xlsx"});
}

// ---- Names and kinds

TEST(SaveGridData, FileKindComesFromTheExtensionWithoutRegardToCase) {
    struct Case {
        std::string name;
        std::int32_t kind;
    };
    // Kinds 0 to 3 come from four extensions in any letter case, and everything else is 4. A bare
    // "plvd" has no extension, ".plvd" on a directory does not count, only the last extension of
    // "x.pld.txt" is looked at, and an empty name is 4.
    const Case cases[] = {{"x.PLVD", 0}, {"/a/b/run.plvd", 0}, {"x.plx", 1}, {"x.Inf", 2}, {"x.Pld", 3},
                          {"x.txt", 4},  {"plvd", 4},          {"/a.plvd/x", 4}, {"x.pld.txt", 4}, {"", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetGridFileKind(c.name), c.kind);
        // The data-file check is true exactly for kind 0.
        EXPECT_EQ(IsPellionUltraDataFile(c.name), c.kind == 0);
    }
}

TEST(SaveGridData, ColumnHeadersNameSensorAndOvertone) {
    struct Case {
        TExportColInfo info;
        std::string header;
    };
    // The header is the letter, then the second field, then the third field plus one:
    // `{ectDissipation, 5, 3}` gives "D5_4". Both temperature headers ignore the numbers.
    const Case cases[] = {
        {{TExportColType::ectTime, 0, 0}, "Time_1 [s]"},
        {{TExportColType::ectFrequency, 3, 0}, "f3_1 [Hz]"},
        {{TExportColType::ectDissipation, 5, 3}, "D5_4 [ppm]"},
        {{TExportColType::ectTempTime, 0, 2}, "Temp time [s]"},
        {{TExportColType::ectTempValue, 0, 2}, "Temperature [C]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportColHeader(c.info), c.header);
}

TEST(SaveGridData, TheSpreadsheetFormatsAreAlwaysOffered) {
    // Both spreadsheet answers are fixed here; the extension comes without a dot.
    EXPECT_TRUE(IsExcelInstalled());
    EXPECT_EQ(GetExcelFileExt(), "xlsx");
}

} // namespace
