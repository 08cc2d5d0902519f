/*
 * Checks TVariablesFiler, which holds named TVariableList sections. Each section keeps references
 * to program variables, forms and string lists, and the filer copies their values to and from an
 * ini file, a binary stream block and the registry. The value a variable holds when it is
 * registered becomes its default, and a read falls back to that default for any key the store
 * lacks. Writes put each section's forms first, then its string lists, then its variables sorted
 * by name. The tests cover each value kind, locale-independent writing, infinities, range and type
 * errors, the logged failed read, and failed writes that leave the target untouched.
 */
#include "common/USettingsFiler.h"

#include "common/UCmnFileUtils.h"
#include "common/ULogFiler.h"
#include "common/UStreams.h"
#include "platform/AtomicFile.h"
#include "platform/Registry.h"
#include "rtl/DelphiRtl.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

using namespace pellion;
using pellion::testing::FileContent;
using pellion::testing::TTempFolder;
using pellion::testing::TTempHome;

namespace {

// A window that is only plain fields behind each getter and setter, so tests can set geometry and
// state directly and see what a read writes back.
class TFakeForm : public TFilerForm {
public:
    // These starting values are the ones expected in the ini text of the layout test.
    std::int32_t H = 300, W = 400, T = 10, L = 20;
    TWindowState State = TWindowState::wsNormal;

    std::int32_t Height() const override { return H; }
    std::int32_t Width() const override { return W; }
    std::int32_t Top() const override { return T; }
    std::int32_t Left() const override { return L; }
    TWindowState WindowState() const override { return State; }
    void SetHeight(std::int32_t V) override { H = V; }
    void SetWidth(std::int32_t V) override { W = V; }
    void SetTop(std::int32_t V) override { T = V; }
    void SetLeft(std::int32_t V) override { L = V; }
    void SetWindowState(TWindowState V) override { State = V; }
};

// Every kind of field, registered under one section.
struct TAllKinds {
    // Each field has a value that differs from what Scramble sets, so a round trip that skips any
    // kind is caught.
    std::int32_t Count = 7;
    TColor Colour = 0xFF00000F;  // a system colour: negative as a 32-bit integer
    double Ratio = 2.5;
    bool Enabled = true;
    std::uint8_t Small = 200;
    std::uint16_t Medium = 60000;
    std::string Name = "plain";

    // Registers every field under one section; the values held at this moment become the defaults
    // a read falls back to.
    void Register(TVariablesFiler& Filer, const std::string& Section) {
        TVariableList& list = Filer.GetVariableList(Section);
        list.AddVariable(Count, "Count");
        list.AddVariable(Colour, "Colour");
        list.AddVariable(Ratio, "Ratio");
        list.AddVariable(Enabled, "Enabled");
        list.AddVariable(Small, "Small");
        list.AddVariable(Medium, "Medium");
        list.AddVariable(Name, "Name");
    }
    // Moves every field away from its registered value, so a read that leaves a field untouched
    // fails its check; Enabled is flipped rather than set.
    void Scramble() {
        Count = -1;
        Colour = 1;
        Ratio = -9;
        Enabled = !Enabled;
        Small = 1;
        Medium = 1;
        Name = "changed";
    }
};

} // namespace

TEST(SettingsFiler, IniLayoutIsFormsThenListsThenVariablesInNameOrder) {
    TTempFolder folder;
    TVariablesFiler filer;
    TAllKinds kinds;
    TFakeForm form;
    // Two lines but a registered count of 3, so the written list is padded with an empty Recent_2.
    TStringArray lines{"a", "b"};
    kinds.Register(filer, "Main");
    filer.GetVariableList("Main").AddForm(form, "Wnd");
    filer.GetVariableList("Main").AddStringList(lines, 3, "Recent");
    // 0.1 + 0.2 is not exactly 0.3 as a double, yet the ini text below stores "0.3", so an ini
    // file does not keep every bit of a double.
    double other = 0.1 + 0.2;
    filer.GetVariableList("Other").AddVariable(other, "x_y");

    std::string name = folder.Path("s.ini");
    filer.WriteToFile(name);
    // Form keys come first: Height, Width, Top and Left, then the three window-state flags. The
    // list's count and lines follow, then the variables by name. The colour's bits read as a
    // signed 32-bit integer give -16777201. A blank line ends each section.
    EXPECT_EQ(FileContent(name), "[Main]\n"
                              "Wnd_Height=300\nWnd_Width=400\nWnd_Top=10\nWnd_Left=20\n"
                              "Wnd_wsMaximized=0\nWnd_wsMinimized=0\nWnd_wsNormal=1\n"
                              "Recent_Count=3\nRecent_0=a\nRecent_1=b\nRecent_2=\n"
                              "Colour=-16777201\nCount=7\nEnabled=1\nMedium=60000\nName=plain\nRatio=2.5\nSmall=200\n"
                              "\n[Other]\nx_y=0.3\n\n");
}

TEST(SettingsFiler, IniRoundTripRestoresEveryKind) {
    TTempFolder folder;
    TVariablesFiler filer;
    TAllKinds kinds;
    kinds.Register(filer, "S");
    filer.WriteToFile(folder.Path("s.ini"));
    // Values are changed between the write and the read, so each check proves the read restored
    // it.
    kinds.Scramble();
    filer.ReadFromFile(folder.Path("s.ini"));
    EXPECT_EQ(kinds.Count, 7);
    EXPECT_EQ(kinds.Colour, 0xFF00000FU);
    EXPECT_EQ(kinds.Ratio, 2.5);
    EXPECT_TRUE(kinds.Enabled);
    EXPECT_EQ(kinds.Small, 200);
    EXPECT_EQ(kinds.Medium, 60000);
    EXPECT_EQ(kinds.Name, "plain");
}

TEST(SettingsFiler, MissingKeysGiveTheRegisteredDefaults) {
    TTempFolder folder;
    TVariablesFiler filer;
    TAllKinds kinds;
    double infinite = INFINITY, precise = 0.1 + 0.2;
    kinds.Register(filer, "S");
    filer.GetVariableList("S").AddVariable(infinite, "Inf");
    filer.GetVariableList("S").AddVariable(precise, "Precise");
    // The file holds only a key nobody registered, which the read ignores.
    WriteFileAtomically(folder.Path("s.ini"), "[S]\nUnregistered=5\n");
    kinds.Scramble();
    // These two were registered with an infinity and an inexact sum, so the checks below show that
    // defaults are kept bit for bit.
    infinite = 0;
    precise = 0;
    filer.ReadFromFile(folder.Path("s.ini"));
    EXPECT_EQ(kinds.Ratio, 2.5);
    EXPECT_EQ(kinds.Count, 7);
    EXPECT_EQ(kinds.Name, "plain");
    EXPECT_EQ(infinite, INFINITY);
    EXPECT_EQ(precise, 0.1 + 0.2);  // exactly, not through a 15-digit text
}

TEST(SettingsFiler, IniReadsEitherDecimalSeparatorAndBooleansAsIntegers) {
    struct Case { const char* ratio; const char* flag; bool flagDefault; double expectRatio; bool expectFlag; };
    // Both decimal separators are read, and an exponent works with a comma: -1,25E2 gives -125. A
    // Boolean is read as an integer, so "True" is not accepted and the flag keeps whatever it
    // held, false in one case and true in the other.
    for (const Case& c : {Case{"2,5", "1", false, 2.5, true}, Case{"2.5", "0", true, 2.5, false},
                          Case{"-1,25E2", "True", false, -125, false}, Case{"3", "True", true, 3, true}}) {
        SCOPED_TRACE(c.ratio + std::string(" ") + c.flag);
        TTempFolder folder;
        WriteFileAtomically(folder.Path("s.ini"), std::string("[S]\nRatio=") + c.ratio + "\nFlag=" + c.flag + "\n");
        TVariablesFiler filer;
        double ratio = 0;
        bool flag = c.flagDefault;
        filer.GetVariableList("S").AddVariable(ratio, "Ratio");
        filer.GetVariableList("S").AddVariable(flag, "Flag");
        filer.ReadFromFile(folder.Path("s.ini"));
        EXPECT_EQ(ratio, c.expectRatio);
        EXPECT_EQ(flag, c.expectFlag);
    }
}

// Infinities are written "INF" and "-INF"; each store must read them back, and a read must go
// on to the keys after them (named so that they come later in name order).
TEST(SettingsFiler, InfinitiesRoundTripAndTheKeysAfterThemAreRead) {
    // The log is closed here and again at the end, so that the failed-read entries written in
    // between go to the temporary home.
    TTempHome home;  // a failed read is logged
    CloseLogDestination();
    TTempFolder folder;
    // One memory stream shared by the block store's write and read.
    TMemoryStream block;
    struct Store {
        const char* name;
        std::function<void(const TVariablesFiler&)> write;
        std::function<void(TVariablesFiler&)> read;
    };
    // Each store is a write function and a read function over the same filer, so one loop body
    // checks the ini file and the stream block alike.
    const Store stores[] = {
        {"ini file", [&](const TVariablesFiler& f) { f.WriteToFile(folder.Path("s.ini")); },
         [&](TVariablesFiler& f) { f.ReadFromFile(folder.Path("s.ini")); }},
        {"settings block", [&](const TVariablesFiler& f) { f.WriteToStream(block); },
         [&](TVariablesFiler& f) {
             // The write left the position at the end of the block, so it must be rewound before
             // reading.
             block.SetPosition(0);
             f.ReadFromStream(block, true);
         }},
    };
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        TVariablesFiler filer;
        // The finite values are registered after the infinities so the checks show that reading
        // went on past them.
        double plus = INFINITY, minus = -INFINITY, later = 2.5;
        std::int32_t last = 7;
        TVariableList& list = filer.GetVariableList("S");
        list.AddVariable(plus, "A_Plus");
        list.AddVariable(minus, "B_Minus");
        list.AddVariable(later, "C_Later");
        list.AddVariable(last, "D_Last");
        store.write(filer);
        plus = minus = later = 0;
        last = 0;
        EXPECT_NO_THROW(store.read(filer));
        EXPECT_EQ(plus, INFINITY);
        EXPECT_EQ(minus, -INFINITY);
        EXPECT_EQ(later, 2.5);
        EXPECT_EQ(last, 7);
    }
    // The ini text must spell the two infinities "INF" and "-INF".
    EXPECT_NE(FileContent(folder.Path("s.ini")).find("A_Plus=INF\nB_Minus=-INF\n"), std::string::npos);
    CloseLogDestination();
}

TEST(SettingsFiler, ValueTextOfAnInfinityParsesBack) {
    TVariableList list("S");
    double value = 0;
    list.AddVariable(value, "V");
    // The item holds a reference to value, so setting value changes what ValAsStr shows, and
    // StrToVal writes into value.
    TVariableItem& item = *list.GetVariableItemPointer(0);
    struct Case { double stored; const char* text; };
    for (const Case& c : {Case{INFINITY, "INF"}, Case{-INFINITY, "-INF"}}) {
        SCOPED_TRACE(c.text);
        value = c.stored;
        EXPECT_EQ(item.ValAsStr(), c.text);
        value = 0;
        item.StrToVal(c.text);
        EXPECT_EQ(value, c.stored);
    }
    // Only the texts the writer makes: other spellings stay errors, as for any bad number.
    for (const char* bad : {"inf", "Infinity", "+INF", "INFx", "--INF"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(item.StrToVal(bad), EStrToFloatError);
    }
}

TEST(SettingsFiler, DoublesAreWrittenWithAPointWhateverTheLocale) {
    // A locale with a comma for decimals and a point for thousands, which would give "2,5" if
    // writes followed it.
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    comma.ThousandSeparator = '.';
    // The user's settings are restored before any check, so the rest of the suite runs with the
    // locale it started with.
    TFormatSettings saved = UserFormatSettings();
    SetUserFormatSettings(comma);
    TTempFolder folder;
    TVariablesFiler filer;
    double ratio = 2.5;
    filer.GetVariableList("S").AddVariable(ratio, "Ratio");
    filer.WriteToFile(folder.Path("s.ini"));
    // Read while the comma locale is still in force, to compare what the user sees with what the
    // file gets.
    std::string valAsStr = filer.GetVariableList("S").GetVarAsStr(0);
    SetUserFormatSettings(saved);
    EXPECT_EQ(FileContent(folder.Path("s.ini")), "[S]\nRatio=2.5\n\n");
    EXPECT_EQ(valAsStr, "2,5");  // what the user sees keeps the locale
}

TEST(SettingsFiler, ABadValueStopsTheReadThereAndKeepsWhatWasRead) {
    TTempHome home;
    CloseLogDestination();
    TTempFolder folder;
    // B holds a bad number, so A is read and C, which comes after B in name order, is not; section
    // T feeds the second filer below.
    WriteFileAtomically(folder.Path("s.ini"), "[S]\nA=1\nB=2,5x\nC=3\n[T]\nD=300\n");
    TVariablesFiler filer;
    std::int32_t a = 0, c = 0;
    double b = 0;
    filer.GetVariableList("S").AddVariable(a, "A");
    filer.GetVariableList("S").AddVariable(b, "B");
    filer.GetVariableList("S").AddVariable(c, "C");
    try {
        filer.ReadFromFile(folder.Path("s.ini"));
        // The read must throw; reaching this line fails the test.
        FAIL();
    } catch (const EStrToFloatError& e) {
        EXPECT_EQ(e.Message(), "2,5x is not a valid float.");
    }
    EXPECT_EQ(a, 1);
    // C keeps its starting 0 because the read stopped at B.
    EXPECT_EQ(c, 0);
    // The log is flushed so its file holds the failure entry before it is read.
    FlushLog();
    std::string log;
    ASSERT_TRUE(ReadWholeFile(LogFileName(), log));
    EXPECT_NE(log.find("could not read [S] B: 2,5x is not a valid float."), std::string::npos) << log;
    CloseLogDestination();

    // A byte variable and a stored 300, which is above 255, so the read throws a range error and
    // the byte keeps its 5.
    TVariablesFiler bytes;
    std::uint8_t d = 5;
    bytes.GetVariableList("T").AddVariable(d, "D");
    EXPECT_THROW(bytes.ReadFromFile(folder.Path("s.ini")), ERangeError);
    EXPECT_EQ(d, 5);
}

TEST(SettingsFiler, StringListsArePaddedAndReadToTheStoredCount) {
    TTempFolder folder;
    TVariablesFiler filer;
    TStringArray recent{"one", "two"};
    // Registering with a count of 5 pads the two-line list to five lines at once, as the next
    // check shows.
    filer.GetVariableList("S").AddStringList(recent, 5, "Recent");
    EXPECT_EQ(recent.size(), 5u);
    // The file claims 3 lines but has no Recent_1, which is read as an empty line.
    WriteFileAtomically(folder.Path("s.ini"), "[S]\nRecent_Count=3\nRecent_0=x\nRecent_2=z\n");
    filer.ReadFromFile(folder.Path("s.ini"));
    // The list takes the stored count of 3, not the registered 5.
    EXPECT_EQ(recent, (TStringArray{"x", "", "z"}));
    EXPECT_EQ(filer.GetVariableList("S").GetStringListItem(0).ListCount, 5);  // a later write stores 5 again

    recent.resize(1);  // shortened by its owner: the save still stores 5 lines
    filer.WriteToFile(folder.Path("new.ini"));
    EXPECT_EQ(FileContent(folder.Path("new.ini")),
              "[S]\nRecent_Count=5\nRecent_0=x\nRecent_1=\nRecent_2=\nRecent_3=\nRecent_4=\n\n");
}

TEST(SettingsFiler, ADamagedListCountCannotGrowTheListBeyondItsStoredLines) {
    TTempFolder folder;
    TVariablesFiler filer;
    TStringArray recent;
    filer.GetVariableList("S").AddStringList(recent, 2, "Recent");
    WriteFileAtomically(folder.Path("s.ini"), "[S]\nRecent_Count=2000000000\nRecent_0=a\nRecent_2=c\nRecent_3=d\n");
    filer.ReadFromFile(folder.Path("s.ini"));
    EXPECT_EQ(recent, (TStringArray{"a", "", "c", "d"}));  // padded to the registered 2, then only real lines
}

TEST(SettingsFiler, MaximisedWindowStoresOnlyItsStateFlags) {
    TTempFolder folder;
    TVariablesFiler filer;
    TFakeForm form;
    filer.GetVariableList("S").AddForm(form, "Main");
    // The height is changed but must not be written: a maximised window stores only its state
    // flags.
    form.State = TWindowState::wsMaximized;
    form.H = 999;
    filer.WriteToFile(folder.Path("s.ini"));
    EXPECT_EQ(FileContent(folder.Path("s.ini")), "[S]\nMain_wsMaximized=1\nMain_wsMinimized=0\nMain_wsNormal=0\n\n");
    form.State = TWindowState::wsNormal;
    // The read finds no geometry keys, so the form gets the registered geometry back along with
    // the maximised state.
    filer.ReadFromFile(folder.Path("s.ini"));
    EXPECT_EQ(form.H, 300);  // the registered geometry
    EXPECT_EQ(form.State, TWindowState::wsMaximized);
}

TEST(SettingsFiler, RegistrationChecks) {
    TVariableList list("S");
    std::int32_t a = 0, b = 0;
    list.AddVariable(a, "Speed");
    // Names are compared without regard to case, so a second "Speed" in any case is a duplicate
    // and throws.
    EXPECT_THROW(list.AddVariable(b, "SPEED"), EStringListError);

    std::uint8_t small = 0;
    try {
        // The byte's current value 0, which becomes its default, lies outside 1 to 10, so
        // registration fails.
        list.AddVariable(small, "Small", "", 1, 10);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "DefaultValue not in MinVal MaxVal range");
    }
    bool flag = false;
    try {
        // A range is allowed only for floats and integers, so a Boolean with one is refused.
        list.AddVariable(flag, "Flag", "", 0, 1);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Can only use range for floats and integers.");
    }
    double ranged = 5;
    list.AddVariable(ranged, "Ranged", "", 0, 10);
    // The two registrations that threw left nothing behind: only Speed and Ranged are in the list.
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetVarName(0), "Ranged");  // sorted by name
    EXPECT_TRUE(list.GetVariableItem(0).UseRange);
}

TEST(SettingsFiler, ValueTextsAndParsing) {
    TVariableList list("S");
    std::uint8_t small = 1;
    std::uint16_t word = 2;
    bool flag = false;
    double ratio = 0.5;
    list.AddVariable(small, "a");
    list.AddVariable(word, "b");
    list.AddVariable(flag, "c");
    list.AddVariable(ratio, "d");
    TVariableItem* itemA = list.GetVariableItemPointer(0);
    // 256 is one above the byte's range, and a non-number fails conversion; both leave the byte as
    // it was for the next step.
    EXPECT_THROW(itemA->StrToVal("256"), ERangeError);
    EXPECT_THROW(itemA->StrToVal("x"), EConvertError);
    itemA->StrToVal("255");
    EXPECT_EQ(small, 255);
    // 65536 is one above the 16-bit range.
    EXPECT_THROW(list.GetVariableItemPointer(1)->StrToVal("65536"), ERangeError);
    list.GetVariableItemPointer(2)->StrToVal("true");  // case-sensitive: only "True" is true
    EXPECT_FALSE(flag);
    list.GetVariableItemPointer(2)->StrToVal("True");
    // A true Boolean's value text is "True".
    EXPECT_EQ(list.GetVarAsStr(2), "True");
    // A comma is accepted when parsing, as a point is.
    list.GetVariableItemPointer(3)->StrToVal("1,5");
    EXPECT_EQ(ratio, 1.5);
    // The default text uses a point.
    EXPECT_EQ(list.GetVariableItem(3).DefaultValueAsStr(), "0.5");
    // Only indexes 0 to 3 exist, so index 4 throws.
    EXPECT_THROW(list.GetVarName(4), EStringListError);
}

TEST(SettingsFiler, UnknownTypeCodeFailsAndLeavesTheFileAsItWas) {
    TTempFolder folder;
    WriteFileAtomically(folder.Path("s.ini"), "[S]\nA=1\n");
    TVariablesFiler filer;
    std::int32_t a = 5;
    filer.GetVariableList("S").AddVariable(a, "A");
    // Forcing a type code that no kind uses makes both writing and reading fail with a conversion
    // error.
    filer.GetVariableList("S").GetVariableItemPointer(0)->VarType = 99;
    try {
        filer.WriteToFile(folder.Path("s.ini"));
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Unimplemented variable type");
    }
    // The failed write left the file exactly as it was.
    EXPECT_EQ(FileContent(folder.Path("s.ini")), "[S]\nA=1\n");
    EXPECT_THROW(filer.ReadFromFile(folder.Path("s.ini")), EConvertError);
}

TEST(SettingsFiler, EraseSectionFromIniFile) {
    TTempFolder folder;
    WriteFileAtomically(folder.Path("s.ini"), "[A]\nx=1\n[B]\ny=2\n");
    // The section name is matched without regard to case; the rest is written back with a blank
    // line after the section.
    TVariablesFiler::EraseSectionFromIniFile("a", folder.Path("s.ini"));
    EXPECT_EQ(FileContent(folder.Path("s.ini")), "[B]\ny=2\n\n");
    // Erasing from a file that does not exist must not create it.
    TVariablesFiler::EraseSectionFromIniFile("A", folder.Path("none.ini"));
    EXPECT_FALSE(FileExists(folder.Path("none.ini")));
}

TEST(SettingsFiler, RegistryRoundTripKeepsDoublesExactly) {
    TTempHome home;
    TVariablesFiler filer;
    filer.SetRegistryPath("\\Software\\Veltrix\\Pellion\\");
    TAllKinds kinds;
    // A sum that 15 digits cannot hold, so the check after the read shows that the registry keeps
    // doubles exactly.
    kinds.Ratio = 0.1 + 0.2;
    kinds.Register(filer, "Opts");
    TAllKinds rootKinds;
    // A second set of variables under the empty section name, whose values go directly under the
    // registry path.
    rootKinds.Register(filer, "");
    TFakeForm form;
    TStringArray lines{"p"};
    filer.GetVariableList("Opts").AddForm(form, "Wnd");
    filer.GetVariableList("Opts").AddStringList(lines, 2, "L");
    filer.WriteToReg();

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Veltrix\\Pellion\\Opts", false));
    // Integers are stored as registry integers, Booleans as strings, and doubles as binary data;
    // form geometry is stored as integers too.
    EXPECT_EQ(reg.GetDataType("Count"), TRegDataType::rdInteger);
    EXPECT_EQ(reg.GetDataType("Enabled"), TRegDataType::rdString);
    EXPECT_EQ(reg.GetDataType("Ratio"), TRegDataType::rdBinary);
    EXPECT_EQ(reg.GetDataType("Wnd_Top"), TRegDataType::rdInteger);
    // The list was padded to two lines at registration, and the padding line is stored empty.
    EXPECT_EQ(reg.ReadString("L_1"), "");
    ASSERT_TRUE(reg.OpenKey("\\Software\\Veltrix\\Pellion", false));
    EXPECT_EQ(reg.ReadInteger("Count"), 7);  // the empty section's values sit under the path itself

    kinds.Scramble();
    rootKinds.Scramble();
    form.T = 0;
    // Emptying the list shows that the read rebuilds both stored lines.
    lines.clear();
    filer.ReadFromReg();
    EXPECT_EQ(kinds.Ratio, 0.1 + 0.2);
    EXPECT_EQ(kinds.Colour, 0xFF00000FU);
    EXPECT_EQ(kinds.Small, 200);
    EXPECT_EQ(kinds.Medium, 60000);
    EXPECT_TRUE(kinds.Enabled);
    EXPECT_EQ(kinds.Name, "plain");
    EXPECT_EQ(rootKinds.Count, 7);
    EXPECT_EQ(form.T, 10);
    EXPECT_EQ(lines, (TStringArray{"p", ""}));
}

TEST(SettingsFiler, FailedRegistryWriteSavesNothing) {
    TTempHome home;
    TVariablesFiler filer;
    std::int32_t a = 1, z = 2;
    filer.GetVariableList("S").AddVariable(a, "A");
    filer.GetVariableList("S").AddVariable(z, "Z");
    // Z, the second variable, gets a type code no kind uses, so the write fails after A would
    // already have been handled.
    filer.GetVariableList("S").GetVariableItemPointer(1)->VarType = 99;
    EXPECT_THROW(filer.WriteToReg("Software\\T"), EConvertError);
    TRegistry reg;
    // Not even the section key exists, so nothing from the failed write was saved.
    EXPECT_FALSE(reg.KeyExists("\\Software\\T\\S"));
}
