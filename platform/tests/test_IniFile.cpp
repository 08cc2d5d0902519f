#include "platform/IniFile.h"

#include "platform/AtomicFile.h"
#include "rtl/DelphiRtl.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

using namespace pellion;
using pellion::testing::FileContent;

TEST(MemIniFile, ReadsWindowsSyntaxCaseInsensitively) {
    pellion::testing::TTempFolder folder;
    std::string name = folder.Path("a.ini");
    WriteFileAtomically(name, "\xEF\xBB\xBF; leading comment\r\n[Main]\r\n  Width = 12 \r\n; note\r\nHex=0x1F\r\n"
                              "Dollar=$10\r\nBad=12a\r\nWidth=99\r\n\r\n[main]\r\nExtra=x\r\n");
    TMemIniFile ini(name);
    EXPECT_EQ(ini.ReadInteger("MAIN", "width", 0), 12);  // first of repeated keys counts
    EXPECT_EQ(ini.ReadInteger("Main", "Hex", 0), 31);
    EXPECT_EQ(ini.ReadInteger("Main", "Dollar", 0), 16);
    EXPECT_EQ(ini.ReadInteger("Main", "Bad", 7), 7);
    EXPECT_EQ(ini.ReadString("Main", "Extra", ""), "x");  // a repeated section joins the first
    EXPECT_EQ(ini.ReadString("Main", "Missing", "dflt"), "dflt");
    EXPECT_FALSE(ini.SectionExists("Other"));
}

TEST(MemIniFile, BooleansAreIntegers) {
    struct Case { const char* text; bool dflt; bool expected; };
    for (const Case& c : {Case{"1", false, true}, Case{"0", true, false}, Case{"-3", false, true},
                          Case{"True", false, false}, Case{"True", true, true}, Case{"", true, true}}) {
        SCOPED_TRACE(c.text);
        TMemIniFile ini;
        ini.WriteString("S", "B", c.text);
        EXPECT_EQ(ini.ReadBool("S", "B", c.dflt), c.expected);
    }
}

TEST(MemIniFile, RewriteKeepsKeyOrderAndComments) {
    pellion::testing::TTempFolder folder;
    std::string name = folder.Path("b.ini");
    WriteFileAtomically(name, "[B]\nz=1\n;keep me\na=2\n[A]\nk=v\n");
    TMemIniFile ini(name);
    ini.WriteInteger("b", "Z", 5);   // in place, under the name first written
    ini.WriteBool("B", "new", true);  // appended to its section
    ini.WriteString("C", "c", "3");   // new section at the end
    ini.UpdateFile();
    EXPECT_EQ(FileContent(name), "[B]\nz=5\n;keep me\na=2\nnew=1\n\n[A]\nk=v\n\n[C]\nc=3\n\n");
}

TEST(MemIniFile, LinesRoundTripAndEraseSection) {
    TMemIniFile ini;
    ini.SetStrings({"[One]", "a=1", "", "[Two]", "b=x=y", ""});
    EXPECT_EQ(ini.ReadString("Two", "b", ""), "x=y");
    ini.EraseSection("ONE");
    ini.DeleteKey("Two", "B");
    TStringArray lines;
    ini.GetStrings(lines);
    EXPECT_EQ(lines, (TStringArray{"[Two]", ""}));
}

// Sections are found by name in any case wherever they stand, also after one before them went
// and after the whole content was replaced; a section erased and written again goes to the end.
TEST(MemIniFile, SectionsAreFoundInAnyCaseAfterEraseAndReload) {
    TMemIniFile ini;
    const TStringArray names{"Software\\Veltrix\\A", "Software\\Veltrix\\B", "Software\\Veltrix\\C",
                             "Software\\Veltrix\\D"};
    for (const std::string& name : names)
        ini.WriteString(name, "k", name);
    ini.EraseSection("SOFTWARE\\veltrix\\b");
    EXPECT_FALSE(ini.SectionExists(names[1]));
    for (const std::string& name : {names[0], names[2], names[3]}) {
        EXPECT_EQ(ini.ReadString(LowerCase(name), "K", ""), name);
        EXPECT_EQ(ini.ReadString(UpperCase(name), "k", ""), name);
    }
    ini.WriteString(names[1], "k", "again");
    TStringArray sections;
    ini.ReadSections(sections);
    EXPECT_EQ(sections, (TStringArray{names[0], names[2], names[3], names[1]}));

    ini.SetStrings({"[Other]", "x=1", "[other]", "y=2"});  // a repeated section joins the first
    EXPECT_FALSE(ini.SectionExists(names[0]));
    EXPECT_EQ(ini.ReadString("OTHER", "y", ""), "2");
    ini.ReadSections(sections);
    EXPECT_EQ(sections, (TStringArray{"Other"}));
    ini.Clear();
    EXPECT_FALSE(ini.SectionExists("Other"));
}

// One byte-order mark at the very start of the file is the editor's, and goes; any other is an
// ordinary character of its line. A second mark at the start leaves the first line as it is
// ("\uFEFF[Main]" names no section), and a save must keep it so: before, the save wrote the
// line at the start of the file, the next load took its mark for the editor's, and the old
// section came back over the value written since.
TEST(MemIniFile, OnlyTheFirstByteOrderMarkOfTheFileIsDropped) {
    const std::string bom = "\xEF\xBB\xBF";
    pellion::testing::TTempFolder folder;
    std::string name = folder.Path("bom.ini");
    WriteFileAtomically(name, bom + bom + "[Main]\nk=old\n");
    {
        TMemIniFile ini(name);
        EXPECT_FALSE(ini.ValueExists("Main", "k"));
        TStringArray lines;
        ini.GetStrings(lines);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], bom + "[Main]");
        ini.WriteString("Main", "k", "new");
        ini.UpdateFile();
    }
    EXPECT_EQ(FileContent(name).substr(0, 12), bom + bom + "[Main]");
    for (int save = 0; save < 2; ++save) {  // and stays so, save after save
        TMemIniFile ini(name);
        EXPECT_EQ(ini.ReadString("Main", "k", ""), "new");
        ini.WriteString("Other", "x", "1");
        ini.UpdateFile();
    }
}

TEST(MemIniFile, AByteOrderMarkInsideALineRoundTrips) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case { std::string section, ident, value; };
    for (const Case& c : {Case{"S", "k", bom}, Case{"S", "k", bom + "v" + bom}, Case{bom + "S", bom + "k", "v"},
                          Case{"S" + bom, "k" + bom, "v"}}) {
        SCOPED_TRACE(c.section + " " + c.ident + " " + c.value);
        pellion::testing::TTempFolder folder;
        std::string name = folder.Path("in.ini");
        {
            TMemIniFile ini(name);
            ini.WriteString(c.section, c.ident, c.value);
            ini.UpdateFile();
        }
        TMemIniFile ini(name);
        EXPECT_EQ(ini.ReadString(c.section, c.ident, "missing"), c.value);
    }
    // A preamble line (kept as it is) that starts with a mark as well.
    pellion::testing::TTempFolder folder;
    std::string name = folder.Path("pre.ini");
    {
        TMemIniFile ini(name);
        ini.SetStrings({bom + "; note", "[S]", "k=v"});
        ini.UpdateFile();
    }
    TMemIniFile ini(name);
    TStringArray lines;
    ini.GetStrings(lines);
    EXPECT_EQ(lines, (TStringArray{bom + "; note", "[S]", "k=v", ""}));
}

// The reader takes "\r\n" for a line end, so a kept line that ends in "\r" of its own must
// be written so that it loses only the one the reader takes.
TEST(MemIniFile, AKeptLineEndingInACarriageReturnRoundTrips) {
    for (const std::string text : {"; note\r\r\n[S]\nk=v\n", "[S]\njunk\r\r\n", "[S]\njunk\r", "[S]\n;\r\r\r\n"}) {
        SCOPED_TRACE(text);
        TMemIniFile ini;
        ini.SetText(text);
        TStringArray before;
        ini.GetStrings(before);
        TMemIniFile again;
        again.SetText(ini.Text());
        TStringArray after;
        again.GetStrings(after);
        EXPECT_EQ(after, before);
    }
}

TEST(MemIniFile, MissingFileIsEmptyAndUnreadableFileRaises) {
    pellion::testing::TTempFolder folder;
    TMemIniFile missing(folder.Path("none.ini"));
    EXPECT_FALSE(missing.SectionExists("x"));
    EXPECT_THROW(TMemIniFile(folder.Root()), EOSError);  // a folder is no INI file
}
