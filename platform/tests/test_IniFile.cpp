#include "platform/IniFile.h"

#include "platform/AtomicFile.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {

std::string FileText(const std::string& Name) {
    std::string text;
    EXPECT_TRUE(ReadWholeFile(Name, text));
    return text;
}

} // namespace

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
    EXPECT_EQ(FileText(name), "[B]\nz=5\n;keep me\na=2\nnew=1\n\n[A]\nk=v\n\n[C]\nc=3\n\n");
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

TEST(MemIniFile, MissingFileIsEmptyAndUnreadableFileRaises) {
    pellion::testing::TTempFolder folder;
    TMemIniFile missing(folder.Path("none.ini"));
    EXPECT_FALSE(missing.SectionExists("x"));
    EXPECT_THROW(TMemIniFile(folder.Root()), EOSError);  // a folder is no INI file
}
