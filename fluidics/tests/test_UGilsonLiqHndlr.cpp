/*
 * Drives TGX274LiqHndlr against an emulated GSIOC bus that carries an arm unit and a syringe pump.
 * The tests check the commands it sends, where the arm ends up, and how it records its current
 * rack and row. Each call that talks to the bus runs through OnFake, which steps the shared fake
 * clock while the emulator answers; calls expected to send nothing are made directly. A second
 * part compares the settings stream byte by byte with a block built by hand in TGolden, for each
 * version from 0 to 5, and checks that a cut or bad stream leaves the handler unchanged. The file
 * test checks the header written before the settings and that other files are refused.
 */
#include "fluidics/UGilsonLiqHndlr.h"

#include "common/UFileStreamParser.h"
#include "common/UStreams.h"
#include "fluidics/UGsiocCmnDrvr.h"
#include "rtl/UCmnTypes.h"
#include "fluidics/tests/BusWithHostQueue.h"
#include "testing/FakeClockBus.h"
#include "testing/GsiocBusEmulator.h"
#include "testing/Gx274ArmEmulator.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stop_token>
#include <string>
#include <vector>

using namespace pellion;
using namespace pellion::testing;
using namespace std::chrono_literals;

namespace {

using TStrings = std::vector<std::string>;
using TBytes = std::vector<std::uint8_t>;

// The syringe pump, able to fail the pumping of one chosen "PN:-" command: its "M" then
// answers no state at all, which ends the pump wait with a failure.
class TFailingSyringeUnit : public TGx274SyringeUnit {
public:
    TFailingSyringeUnit() : TGx274SyringeUnit(0) {}
    // Nth counts PN:- commands from 1; 0, the initial value, fails nothing.
    void FailDispense(int Nth) { FFailAt = Nth; }

    // Only the "M" query changes. Every other command, and every M sent while the number of
    // buffered dispenses differs from Nth, gets the emulator's normal answer. With
    // FailDispense(2), the M polls sent after the second PN:- answer "X", so the wait for that
    // portion fails.
    std::string Immediate(char Cmd) override {
        const std::string normal = TGx274SyringeUnit::Immediate(Cmd);
        if (Cmd != 'M' || FFailAt == 0)
            return normal;
        // The whole buffer is recounted each time, so the failure depends on how many dispenses
        // were sent so far, not on how many M polls there were.
        int dispenses = 0;
        for (const std::string& c : BufferedCommands())
            dispenses += c.starts_with("PN:-") ? 1 : 0;
        return dispenses == FFailAt ? "X" : normal;
    }

private:
    std::atomic<int> FFailAt{0};
};

// The liquid handler on a GX-274 arm (20) and syringe pump (0) behind a pseudo-terminal, all
// on one fake clock.
class LiqHndlr : private TFakeTime, public ::testing::Test {
protected:
    // Members initialise in declaration order, so FAdapters exists before FUseList and FBus are
    // built from it. The bus takes ownership of both units; FArm and FPump are raw views that stay
    // valid as long as FBus lives.
    LiqHndlr()
        : FAdapters(std::make_shared<TPtyAdapterList>(Fake)), FUseList(FAdapters, Fake),
          FBus(*FAdapters, "GSIOC001", Fake) {
        auto arm = std::make_unique<TGx274ArmUnit>(LiqHndlrArmUnitId);
        FArm = arm.get();
        FBus.AddUnit(std::move(arm));
        auto pump = std::make_unique<TFailingSyringeUnit>();
        FPump = pump.get();
        FBus.AddUnit(std::move(pump));
    }

    void SetUp() override {
        LoadD2xxLibrary();
        RestartGsiocUnit();
    }
    void TearDown() override { RestartGsiocUnit(); }

    template <class F>
    auto OnFake(F Call) {
        static constexpr TBusPace pace{120s, 5ms, 20, 5ms, 0ms, 20, 5ms};
        // A fresh TBusWithHostQueue wraps the shared emulator for each call. The callable's result
        // is passed back, so tests compare Connect's code or a move's bool directly.
        TBusWithHostQueue bus{FBus};
        return RunOnBusFakeClock(Fake, bus, pace, std::move(Call));
    }

    void Connect() {
        ASSERT_EQ(OnFake([this] { return FLiq->Connect(); }), 1);
        ASSERT_TRUE(FLiq->Connected());
        // The arm commands sent while connecting are consumed here, so a test's first
        // NewArmCommands shows only what the test itself caused.
        NewArmCommands();
    }

    TStrings NewArmCommands() {
        const TStrings all = FArm->BufferedCommands();
        // FArmSeen counts the buffered commands already returned; the min keeps the start inside
        // the buffer if it holds fewer. Example: 14 buffered and 3 seen gives the last 11, and
        // FArmSeen becomes 14.
        TStrings fresh(all.begin() + std::ptrdiff_t(std::min(FArmSeen, all.size())), all.end());
        FArmSeen = all.size();
        return fresh;
    }

    void ArmPosition(double& X, double& Y, double& Z) const { FArm->Position(X, Y, Z); }

    std::shared_ptr<TPtyAdapterList> FAdapters;
    TScopedD2xxListSource FUseList;
    TGsiocBusEmulator FBus;
    TGx274ArmUnit* FArm = nullptr;
    TFailingSyringeUnit* FPump = nullptr;
    TDevicePtr<TGX274LiqHndlr> FLiq = MakeDevice<TGX274LiqHndlr>();
    std::size_t FArmSeen = 0;
};

// Keeps only the PN:- commands, in order, so other pump commands do not count as portions.
TStrings Dispenses(const TStrings& Commands) {
    TStrings out;
    for (const std::string& c : Commands)
        if (c.starts_with("PN:-"))
            out.push_back(c);
    return out;
}

} // namespace

// ---- moves and pumping on the emulated robot ----

TEST_F(LiqHndlr, ConnectAnswersOneOnTheArmAndTheUnknownErrorWithoutIt) {
    EXPECT_EQ(OnFake([this] { return FLiq->Connect(); }), 1);
    EXPECT_TRUE(FLiq->Connected());
    FBus.Unplug();
    EXPECT_EQ(OnFake([this] { return FLiq->Connect(); }), LiqHndlrConnectFailed);
    EXPECT_FALSE(FLiq->Connected());
}

TEST_F(LiqHndlr, DispenseInCupPumpsFourPortionsEachFollowedByAOneMillimetreLift) {
    Connect();
    ASSERT_TRUE(OnFake([this] { return FLiq->DispenseInCup(10, 1.0); }));
    // The four dispenses add up to the 10 asked for: 2 + 2 + 2 + 4.
    EXPECT_EQ(FPump->BufferedCommands(), (TStrings{"PN:-2:1.00", "PN:-2:1.00", "PN:-2:1.00", "PN:-4:1.00"}));
    // The cup move, then one lift per portion, the probe never raised fully in between.
    EXPECT_EQ(NewArmCommands(), (TStrings{"SZ125.0", "SX289.5/241.0", "SZ44.0", "SX289.5/241.0", "SZ45.0",
                                          "SX289.5/241.0", "SZ46.0", "SX289.5/241.0", "SZ47.0", "SX289.5/241.0",
                                          "SZ48.0"}));
    // The probe went down to Z 44 and rose by 1 four times, so it rests at 48.
    double x = 0, y = 0, z = 0;
    ArmPosition(x, y, z);
    EXPECT_EQ(z, 48);
}

// A failed portion must not be covered by the success of a later one.
TEST_F(LiqHndlr, DispenseInCupStopsAtTheFirstPortionThatFails) {
    Connect();
    // The second portion's M poll answers X, so two dispenses reach the pump and the third is
    // never sent.
    FPump->FailDispense(2);
    EXPECT_FALSE(OnFake([this] { return FLiq->DispenseInCup(10, 1.0); }));
    EXPECT_EQ(Dispenses(FPump->BufferedCommands()), (TStrings{"PN:-2:1.00", "PN:-2:1.00"}));
}

TEST_F(LiqHndlr, DispenseInCupPumpsNothingWhenTheCupCannotBeReached) {
    Connect();
    std::stop_source stop;
    // The token is stopped before the call, so the move to the cup is abandoned and the pump never
    // gets a command.
    stop.request_stop();
    EXPECT_FALSE(OnFake([&] { return FLiq->DispenseInCup(10, 1.0, stop.get_token()); }));
    EXPECT_TRUE(FPump->BufferedCommands().empty());
}

TEST_F(LiqHndlr, MoveToAnEmptyPositionAnswersFalseAndSendsNothing) {
    Connect();
    // A type-1 rack at position 2; position 4 stays empty.
    FLiq->SetRack(1, 2);
    ASSERT_TRUE(OnFake([this] { return FLiq->MoveTo(2, 3, false); }));
    EXPECT_EQ(FLiq->CurrentRack(), 2);
    EXPECT_EQ(FLiq->CurrentRow(), 3);
    const std::string before = FBus.HostBytes();
    // Made without OnFake: the empty position is refused before anything reaches the bus, as the
    // unchanged HostBytes shows. The current rack and row become unknown.
    EXPECT_FALSE(FLiq->MoveTo(4, 1, false));
    EXPECT_EQ(FLiq->CurrentRack(), LiqHndlrPosUnknown);
    EXPECT_EQ(FLiq->CurrentRow(), LiqHndlrPosUnknown);
    EXPECT_EQ(FBus.HostBytes(), before);
    // Positions 0 and 6 throw ERangeError instead of answering false, and still send nothing.
    EXPECT_THROW(FLiq->MoveTo(6, 1, false), ERangeError);
    EXPECT_THROW(FLiq->MoveTo(0, 1, false), ERangeError);
    EXPECT_EQ(FBus.HostBytes(), before);
}

TEST_F(LiqHndlr, MoveToGoesToTheRowAndRecordsItAlsoWhenTheMoveFails) {
    Connect();
    FLiq->SetRack(2, 1);
    ASSERT_TRUE(OnFake([this] { return FLiq->MoveTo(1, 4, false); }));
    double rx = 0, ry = 0, x = 0, y = 0, z = 0;
    FLiq->Racks().GetRack(1)->RowPosition(4, rx, ry);
    ArmPosition(x, y, z);
    EXPECT_NEAR(x, rx, 0.05);
    EXPECT_NEAR(y, ry, 0.05);
    // The expected Z is the vial bottom, unless that lies above the instrument's Z maximum.
    EXPECT_NEAR(z, std::min(FLiq->Racks().GetRack(1)->VialBottomZ(), FLiq->Instr().Z_Max()), 0.05);  // clamped

    std::stop_source stop;
    stop.request_stop();
    // A move cancelled before it starts still records rack 1, row 7 as current. The empty position
    // above gave unknown instead.
    EXPECT_FALSE(OnFake([&] { return FLiq->MoveTo(1, 7, false, stop.get_token()); }));
    EXPECT_EQ(FLiq->CurrentRack(), 1);
    EXPECT_EQ(FLiq->CurrentRow(), 7);
}

TEST_F(LiqHndlr, HomeAndCalibrationPositionHaveTheirOwnCurrentRackAndRow) {
    Connect();
    // Calibration, home and the rinse station each have their own marker value in place of a rack
    // and row.
    EXPECT_TRUE(OnFake([this] { return FLiq->MoveToCalibPos(40); }));
    EXPECT_EQ(FLiq->CurrentRack(), LiqHndlrPosCalib);
    EXPECT_EQ(FLiq->CurrentRow(), LiqHndlrPosCalib);
    EXPECT_TRUE(OnFake([this] { return FLiq->GoHome(); }));
    EXPECT_EQ(FLiq->CurrentRack(), LiqHndlrPosHome);
    EXPECT_EQ(FLiq->CurrentRow(), LiqHndlrPosHome);
}

TEST_F(LiqHndlr, RinseDefinedNeedsAStationWithAPositionOrAVialThatExists) {
    struct Case {
        const char* name;
        bool station;
        double stationZ;
        std::int32_t rack, row;
        bool defined;
    };
    FLiq->SetRack(1, 3);  // a 343 of 20 rows at position 3
    // A rinse place is defined when a station is installed with a non-zero Z, or when the rinse
    // rack and row name a vial on an existing rack. Row 20 counts on this 20-row rack; rows 0 and
    // 21 do not. A rack beyond the bed answers false rather than throwing.
    for (const Case& c : {Case{"nothing", false, 20, 0, 0, false}, Case{"vial", false, 20, 3, 5, true},
                          Case{"empty position", false, 20, 2, 5, false}, Case{"row 0", false, 20, 3, 0, false},
                          Case{"row beyond", false, 20, 3, 21, false}, Case{"last row", false, 20, 3, 20, true},
                          Case{"rack beyond the bed", false, 20, 9, 1, false},
                          Case{"station", true, 20, 0, 0, true}, Case{"station at z 0", true, 0, 0, 0, false}}) {
        SCOPED_TRACE(c.name);
        // Every case sets all four values, so nothing carries over from the case before.
        FLiq->SetRinseStationInstalled(c.station);
        FLiq->SetRinsePos(331.5, 7, c.stationZ);
        FLiq->SetRinseRack(c.rack);
        FLiq->SetRinseRow(c.row);
        EXPECT_EQ(FLiq->RinseDefined(), c.defined);
    }
}

TEST_F(LiqHndlr, GotoRinseGoesToTheRinseVialOrToTheStation) {
    Connect();
    FLiq->SetRack(1, 3);
    FLiq->SetRinseRack(3);
    FLiq->SetRinseRow(5);
    ASSERT_TRUE(OnFake([this] { return FLiq->GotoRinse(); }));
    EXPECT_EQ(FLiq->CurrentRack(), 3);
    EXPECT_EQ(FLiq->CurrentRow(), 5);
    double rx = 0, ry = 0, x = 0, y = 0, z = 0;
    FLiq->Racks().GetRack(3)->RowPosition(5, rx, ry);
    ArmPosition(x, y, z);
    EXPECT_NEAR(x, rx, 0.05);
    EXPECT_NEAR(y, ry, 0.05);

    FLiq->SetRinseStationInstalled(true);
    // With the station installed, it takes the place of the rinse vial still set to rack 3, row 5.
    // The arm goes to exactly the station's X, Y and Z.
    FLiq->SetRinsePos(300, 8, 21);
    ASSERT_TRUE(OnFake([this] { return FLiq->GotoRinse(); }));
    ArmPosition(x, y, z);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 8);
    EXPECT_EQ(z, 21);
    EXPECT_EQ(FLiq->CurrentRack(), LiqHndlrPosRinseStation);
    EXPECT_EQ(FLiq->CurrentRow(), LiqHndlrPosRinseStation);

    // Without a rinse place nothing moves.
    FLiq->SetRinseStationInstalled(false);
    FLiq->SetRinseRack(0);
    // The arm buffer is drained just before a call made without OnFake, so any command sent would
    // show up.
    NewArmCommands();
    EXPECT_FALSE(FLiq->GotoRinse());
    EXPECT_TRUE(NewArmCommands().empty());
}

TEST_F(LiqHndlr, RinsingRunsTheStationPumpOnlyWithAStation) {
    Connect();
    FLiq->SetRinseStationInstalled(true);
    OnFake([this] {
        FLiq->StartRinse(2);
        FLiq->StopRinse();
        return 0;
    });
    const TStrings withStation = NewArmCommands();
    // Only the last two commands are compared: the one ending StartRinse and the one ending
    // StopRinse.
    EXPECT_EQ(TStrings(withStation.end() - 2, withStation.end()), (TStrings{"J0X1X", "J0X0X"}));

    FLiq->SetRack(1, 3);
    FLiq->SetRinseStationInstalled(false);
    FLiq->SetRinseRack(3);
    FLiq->SetRinseRow(1);
    OnFake([this] {
        FLiq->StartRinse(2);
        FLiq->StopRinse();
        return 0;
    });
    // With a rinse vial instead of a station, no J command may appear among anything the arm
    // received.
    for (const std::string& c : NewArmCommands())
        EXPECT_FALSE(c.starts_with("J")) << c;
}

TEST_F(LiqHndlr, FlushPumpDrawsDispensesAndLiftsAtTheRinsePlace) {
    Connect();
    // Made directly, as it sends nothing: the fresh handler has neither a station nor a rinse
    // rack, so it has no rinse place.
    EXPECT_FALSE(FLiq->FlushPump(100, 1.0));  // no rinse place: nothing pumped
    EXPECT_TRUE(FPump->BufferedCommands().empty());
    FLiq->SetRinseStationInstalled(true);
    EXPECT_TRUE(OnFake([this] { return FLiq->FlushPump(100, 1.0); }));
    // Draw and dispense use the same volume and rate, 100 at 1.00.
    EXPECT_EQ(FPump->BufferedCommands(), (TStrings{"PR:100:1.00", "PN:-100:1.00"}));
    double x = 0, y = 0, z = 0;
    ArmPosition(x, y, z);
    EXPECT_EQ(z, 125);  // lifted
}

// ---- racks and sample names ----

TEST_F(LiqHndlr, SetRackKeepsARackOfTheSameTypeAndRefusesUnknownTypes) {
    // Setting the same type again keeps the rack object and its names. A different type replaces
    // it with an empty 345, and type 0 empties the position.
    FLiq->SetRack(1, 2);
    FLiq->Racks().GetRack(2)->SetSampleName(1, "Water");
    FLiq->SetRack(1, 2);
    EXPECT_EQ(FLiq->Racks().GetRack(2)->SampleName(1), "Water");
    EXPECT_EQ(FLiq->Racks().GetRack(2)->RackBasePos(), 2);
    FLiq->SetRack(2, 2);
    EXPECT_EQ(FLiq->Racks().GetRack(2)->Name(), "345");
    EXPECT_EQ(FLiq->Racks().GetRack(2)->SampleName(1), "");
    FLiq->SetRack(0, 2);
    EXPECT_EQ(FLiq->Racks().GetRack(2), nullptr);
    EXPECT_THROW(FLiq->SetRack(0, 6), ERangeError);
    // Types 3 and -1 raise the tray-type message and leave position 1 empty.
    for (std::int32_t bad : {3, -1}) {
        try {
            FLiq->SetRack(bad, 1);
            ADD_FAILURE() << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unimplemented tray type");
        }
    }
    EXPECT_EQ(FLiq->Racks().GetRack(1), nullptr);
}

TEST_F(LiqHndlr, ShortSampleNameNamesAValidVialAndOnlyThat) {
    FLiq->SetRack(1, 2);
    FLiq->Racks().GetRack(2)->SetSampleName(5, "Water");
    struct Case {
        std::int32_t rack, row;
        bool addRackRow;
        const char* name;
    };
    // Racks 0 and -1, rows 0 and 21 of the 20-row rack, and the empty position 1 all give INVALID
    // SAMPLE. An unnamed vial gets its rack and row in parentheses whatever addRackRow says. A
    // named one gets "(rack:row)" appended only when asked.
    for (const Case& c : {Case{0, 1, false, "INVALID SAMPLE"}, Case{-1, 1, false, "INVALID SAMPLE"},
                          Case{2, 0, false, "INVALID SAMPLE"}, Case{2, 21, false, "INVALID SAMPLE"},
                          Case{1, 1, false, "INVALID SAMPLE"}, Case{2, 3, false, "(Rack 2, Row 3)"},
                          Case{2, 3, true, "(Rack 2, Row 3)"}, Case{2, 5, false, "Water"},
                          Case{2, 5, true, "Water (2:5)"}}) {
        SCOPED_TRACE(std::to_string(c.rack) + ":" + std::to_string(c.row));
        EXPECT_EQ(FLiq->ShortSampleName(c.rack, c.row, c.addRackRow), c.name);
    }
    EXPECT_EQ(FLiq->DisplaySampleName(2, 5), "Water (2:5)");
    // A rack past the bed throws, whereas 0 and -1 answer INVALID SAMPLE.
    EXPECT_THROW(FLiq->ShortSampleName(6, 1, false), ERangeError);
}

// ---- tables and the fluid path ----

TEST(LiqHndlrTables, TheFluidPathAddsTubeModuleInletAndProbeToTheNearestMicrolitre) {
    struct Case {
        double diameter, length;
        std::int32_t module, probe;
        double ml;
    };
    // The third case has no tube, so its 0.047 is the module-3 inlet plus the probe-1 volume,
    // which the next test reads as 0.028.
    for (const Case& c : {Case{0.5, 800, 0, 0, 0.481}, Case{0.25, 500, 1, 1, 0.064}, Case{0, 0, 3, 1, 0.047},
                          Case{1.0, 1000, 2, 0, 1.012}}) {
        SCOPED_TRACE(c.ml);
        EXPECT_DOUBLE_EQ(TGX274LiqHndlr::CalcTubingVol(c.diameter, c.length, c.module, c.probe), c.ml);
    }
}

TEST(LiqHndlrTables, IndexesOutsideTheTablesRaiseTheirTexts) {
    // Returns the exception's message, or "no exception" when the call returns, so a missing throw
    // shows up as a text mismatch.
    auto text = [](auto Call) {
        try {
            Call();
        } catch (const Exception& e) {
            return e.Message();
        }
        return std::string("no exception");
    };
    // Module index 3 and probe index 1 still work elsewhere; one step past each raises its own
    // text, and the module text names the index.
    EXPECT_EQ(text([] { TGX274LiqHndlr::CalcTubingVol(0.5, 800, 4, 0); }), "Unimplemented module index (4)");
    EXPECT_EQ(text([] { TGX274LiqHndlr::CalcTubingVol(0.5, 800, 0, 2); }), "Unimplemented probe type");
    EXPECT_EQ(text([] { TGX274LiqHndlr::GetProbeTypeName(-1); }), "Unimplemented probe index (-1)");
    EXPECT_EQ(text([] { TGX274LiqHndlr::GetModuleCellVol(4); }), "Unimplemented module index (4)");
    EXPECT_EQ(TGX274LiqHndlr::GetProbeTypeName(1), "27067383 (221x0.4 ID)");
    EXPECT_DOUBLE_EQ(TGX274LiqHndlr::GetProbeVol(1), 0.028);
    EXPECT_EQ(TGX274LiqHndlr::GetModuleTypeName(2).rfind("Electrochemistry (", 0), 0u);
    EXPECT_DOUBLE_EQ(TGX274LiqHndlr::GetModuleCellVol(0), 0.040);
    EXPECT_DOUBLE_EQ(TGX274LiqHndlr::GetModuleInletVol(1), 0.011);
}

// ---- the settings stream and file ----

namespace {

// Little-endian bytes, written out by hand so that the format is pinned independently.
class TGolden {
public:
    // Each call appends the value's bytes and returns the builder, so fields chain in stream
    // order.
    TGolden& I16(std::int16_t V) { return Raw(&V, 2); }
    TGolden& I32(std::int32_t V) { return Raw(&V, 4); }
    TGolden& F64(double V) { return Raw(&V, 8); }
    TGolden& U8(std::uint8_t V) { return Raw(&V, 1); }
    const TBytes& Bytes() const { return FBytes; }

private:
    TGolden& Raw(const void* P, std::size_t N) {
        const auto* b = static_cast<const std::uint8_t*>(P);
        FBytes.insert(FBytes.end(), b, b + N);
        return *this;
    }
    TBytes FBytes;
};

// Block 3232 of the given version with its robot type, items up to that version, and no racks.
TGolden SettingsBlock(std::uint16_t Version, std::int32_t RobotType = 1) {
    TGolden g;
    // Block id, version and robot type take 8 bytes before the first item.
    g.I16(3232).I16(std::int16_t(Version)).I32(RobotType);
    if (Version >= 1)
        g.F64(300.5).F64(6.25).F64(19);
    if (Version >= 2)
        g.U8(0);
    if (Version >= 3)
        g.F64(0.75).U8(1).I32(4).I32(9);
    if (Version >= 4)
        g.I32(1).I32(3).F64(0.5).F64(800);
    if (Version >= 5)
        g.F64(280).F64(240.5).F64(43);
    // The racks follow as their own block at header version 0, with a zero type for each of the
    // five positions, so every position is empty.
    g.I16(3202).I16(0);
    for (int i = 0; i < 5; ++i)
        g.I32(0);
    return g;
}

// These are the values SettingsBlock(5) holds, so writing after this call must give its bytes.
void SetAllValues(TGX274LiqHndlr& L) {
    L.SetRinsePos(300.5, 6.25, 19);
    L.SetTubingVol(0.75);
    L.SetRinseStationInstalled(true);
    L.SetRinseRack(4);
    L.SetRinseRow(9);
    L.SetProbeType(1);
    L.SetModuleType(3);
    L.SetTubeDiameter(0.5);
    L.SetTubeLength(800);
    L.SetSensorCupPosition(280, 240.5, 43);
}

// What a read may change, in one comparable record.
struct TSnapshot {
    double rx, ry, rz, tubing, diameter, length, cx, cy, cz;
    bool station;
    std::int32_t rinseRack, rinseRow, probe, module;
    std::vector<std::string> racks;
    bool operator==(const TSnapshot&) const = default;
};

// Racks are compared by name and first sample name, with "-" for an empty position, across all
// positions up to MaxRackCount.
TSnapshot Snap(const TGX274LiqHndlr& L) {
    TSnapshot s{L.RinseStationXPos(), L.RinseStationYPos(), L.RinseStationZPos(), L.TubingVol(),
                L.TubeDiameter(),     L.TubeLength(),       L.CupXPos(),          L.CupYPos(),
                L.CupZPos(),          L.RinseStationInstalled(), L.RinseRack(),   L.RinseRow(),
                L.ProbeType(),        L.ModuleType(),       {}};
    for (std::int32_t p = 1; p <= TGX274LiqHndlr::MaxRackCount; ++p) {
        const TCustomRack* r = L.Racks().GetRack(p);
        s.racks.push_back(r ? r->Name() + "/" + r->SampleName(1) : "-");
    }
    return s;
}

std::string ErrorOf(const std::function<void()>& Call) {
    try {
        Call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no exception";
}

} // namespace

TEST(LiqHndlrStream, Version5IsWrittenItemByItemWithTheRacksLast) {
    auto liq = MakeDevice<TGX274LiqHndlr>();
    SetAllValues(*liq);
    TMemoryStream out;
    liq->WriteToStream(out);
    // Byte equality checks order and width, including the version-2 byte, which the fresh handler
    // writes as 0.
    EXPECT_EQ(out.Bytes(), SettingsBlock(5).Bytes());
}

TEST(LiqHndlrStream, EveryVersionReadsItsItemsAndLeavesTheOthersAsTheyWere) {
    for (std::uint16_t version = 0; version <= 5; ++version) {
        SCOPED_TRACE(version);
        auto liq = MakeDevice<TGX274LiqHndlr>();
        TMemoryStream in(SettingsBlock(version).Bytes());
        liq->ReadFromStream(in);
        // Each version must consume exactly its own bytes, racks included, so that whatever
        // follows in the stream starts in the right place.
        EXPECT_EQ(in.Position(), in.Size());
        auto fresh = MakeDevice<TGX274LiqHndlr>();
        EXPECT_EQ(liq->RinseStationXPos(), version >= 1 ? 300.5 : fresh->RinseStationXPos());
        EXPECT_EQ(liq->TubingVol(), version >= 3 ? 0.75 : fresh->TubingVol());
        // Where the version lacks an item, the expected value is the fresh handler's own: 0 for
        // the rinse rack, module type and tube length.
        EXPECT_EQ(liq->RinseRack(), version >= 3 ? 4 : 0);
        EXPECT_EQ(liq->ModuleType(), version >= 4 ? 3 : 0);
        EXPECT_EQ(liq->TubeLength(), version >= 4 ? 800 : 0);
        EXPECT_EQ(liq->CupXPos(), version >= 5 ? 280 : fresh->CupXPos());
    }
}

// The values a version-2 block lacks keep what the liquid handler held, not the defaults.
TEST(LiqHndlrStream, AVersion2BlockKeepsTheCurrentValuesOfTheLaterItems) {
    auto liq = MakeDevice<TGX274LiqHndlr>();
    liq->SetTubingVol(1.5);
    liq->SetRinseRack(2);
    liq->SetRinseRow(3);
    liq->SetRinseStationInstalled(true);
    liq->SetProbeType(1);
    liq->SetModuleType(2);
    liq->SetTubeDiameter(0.8);
    liq->SetTubeLength(650);
    liq->SetSensorCupPosition(1, 2, 3);
    TMemoryStream in(SettingsBlock(2).Bytes());
    liq->ReadFromStream(in);
    EXPECT_EQ(liq->RinseStationXPos(), 300.5);
    EXPECT_EQ(liq->TubingVol(), 1.5);
    EXPECT_EQ(liq->RinseRack(), 2);
    EXPECT_EQ(liq->RinseRow(), 3);
    EXPECT_TRUE(liq->RinseStationInstalled());
    EXPECT_EQ(liq->ProbeType(), 1);
    EXPECT_EQ(liq->ModuleType(), 2);
    EXPECT_EQ(liq->TubeDiameter(), 0.8);
    EXPECT_EQ(liq->TubeLength(), 650);
    EXPECT_EQ(liq->CupXPos(), 1);
    EXPECT_EQ(liq->CupZPos(), 3);
}

TEST(LiqHndlrStream, RacksAndNamesComeBackAndTheRobotIsAFreshOne) {
    auto liq = MakeDevice<TGX274LiqHndlr>();
    SetAllValues(*liq);
    liq->SetRack(1, 1);
    liq->SetRack(2, 4);
    liq->Racks().GetRack(4)->SetSampleName(1, "Buffer");
    TMemoryStream out;
    liq->WriteToStream(out);

    auto back = MakeDevice<TGX274LiqHndlr>();
    // A rack sits at position 2 before reading. The stream has none there, so reading must remove
    // it rather than merge.
    back->SetRack(2, 2);
    TMemoryStream in(out.Bytes());
    back->ReadFromStream(in);
    EXPECT_EQ(Snap(*back), Snap(*liq));
    EXPECT_EQ(back->Racks().GetRack(2), nullptr);
    // Sample names come back with the racks.
    EXPECT_EQ(back->ShortSampleName(4, 1, true), "Buffer (4:1)");
}

TEST(LiqHndlrStream, RobotTypeZeroStillGetsARobotAndAnotherTypeIsRefused) {
    auto liq = MakeDevice<TGX274LiqHndlr>();
    // Robot type 0 still reads every item, cup X included, and leaves an unconnected instrument.
    // Type 2 raises the instrument-type message.
    TMemoryStream none(SettingsBlock(5, 0).Bytes());
    liq->ReadFromStream(none);
    EXPECT_FALSE(liq->Instr().Connected());
    EXPECT_EQ(liq->CupXPos(), 280);

    auto other = MakeDevice<TGX274LiqHndlr>();
    TMemoryStream two(SettingsBlock(5, 2).Bytes());
    EXPECT_EQ(ErrorOf([&] { other->ReadFromStream(two); }), "2 is an unimplemented gilson instrument type");
}

// Whole or nothing: each cut of a good stream and each bad value fails and changes nothing.
TEST(LiqHndlrStream, AStreamThatFailsChangesNothing) {
    auto source = MakeDevice<TGX274LiqHndlr>();
    SetAllValues(*source);
    source->SetRack(1, 2);
    source->Racks().GetRack(2)->SetSampleName(1, "New");
    TMemoryStream good;
    source->WriteToStream(good);

    auto liq = MakeDevice<TGX274LiqHndlr>();
    liq->SetRack(2, 1);
    liq->Racks().GetRack(1)->SetSampleName(1, "Old");
    liq->SetTubingVol(2.5);
    const TSnapshot before = Snap(*liq);
    // Every prefix of a good stream, from empty to one byte short, must throw and leave the
    // snapshot as it was, old rack, name and tubing volume included.
    for (std::size_t cut = 0; cut < good.Bytes().size(); ++cut) {
        SCOPED_TRACE(cut);
        TMemoryStream in(TBytes(good.Bytes().begin(), good.Bytes().begin() + std::ptrdiff_t(cut)));
        EXPECT_THROW(liq->ReadFromStream(in), Exception);
        ASSERT_EQ(Snap(*liq), before);
    }
    struct Case {
        const char* name;
        TBytes bytes;
        const char* error;
    };
    TBytes newer = SettingsBlock(5).Bytes();
    // Byte 2 is the low byte of the version; 6 is newer than the 5 written above.
    newer[2] = 6;
    TBytes module = SettingsBlock(5).Bytes();
    // Offset 54 is reached this way: 8 bytes of header, 24 of rinse position, the version-2 byte,
    // 8 of tubing volume, the station flag, 8 of rinse rack and row, then 4 of probe type.
    module[2 + 2 + 4 + 24 + 1 + 8 + 1 + 8 + 4] = 4;  // the module type
    TBytes probe = SettingsBlock(5).Bytes();
    // Offset 50, the probe type's first byte; 7 is past the probe table.
    probe[2 + 2 + 4 + 24 + 1 + 8 + 1 + 8] = 7;  // the probe type
    TBytes rackType = SettingsBlock(5).Bytes();
    // This is the low byte of the last of the five rack types, making position 5 the unknown type
    // 3.
    rackType[rackType.size() - 4] = 3;
    for (const Case& c : {Case{"newer", newer, nullptr}, Case{"module", module, "Unimplemented module index (4)"},
                          Case{"probe", probe, "Unimplemented probe index (7)"},
                          Case{"rack type", rackType, nullptr}}) {
        SCOPED_TRACE(c.name);
        TMemoryStream in(c.bytes);
        const std::string error = ErrorOf([&] { liq->ReadFromStream(in); });
        EXPECT_NE(error, "no exception");
        // Only the value errors have their texts checked; for the newer version and the rack type,
        // any exception will do.
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(Snap(*liq), before);
    }
}

TEST(LiqHndlrFile, SavesAndLoadsBehindItsHeaderAndRefusesAnotherKindOfFile) {
    TTempHome home;
    const std::string name = home.Path("DefaultLiqHndlr.bin");
    auto liq = MakeDevice<TGX274LiqHndlr>();
    SetAllValues(*liq);
    liq->SetRack(1, 5);
    liq->SaveToFile(name);

    std::ifstream file(name, std::ios::binary);
    const TBytes bytes{std::istreambuf_iterator<char>(file), {}};
    const std::string header = "Pellion liquid handler\r\n";
    // The file opens with the header as a tag-10 text: a two-byte tag, a four-byte length at
    // offset 2, then the text from offset 6.
    ASSERT_GT(bytes.size(), 6 + header.size());
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[2], header.size());
    EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 6 + std::ptrdiff_t(header.size())), header);

    auto back = MakeDevice<TGX274LiqHndlr>();
    back->LoadFromFile(name);
    EXPECT_EQ(Snap(*back), Snap(*liq));

    const std::string other = home.Path("other.bin");
    {
        TMemoryStream content;
        // The settings behind this header are valid; only the header text differs, and that alone
        // must make the load fail.
        WriteAnsiStr("Pellion pump settings\r\n", content);
        liq->WriteToStream(content);
        std::ofstream(other, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.Memory()), std::streamsize(content.Size()));
    }
    auto fresh = MakeDevice<TGX274LiqHndlr>();
    const TSnapshot before = Snap(*fresh);
    EXPECT_EQ(ErrorOf([&] { fresh->LoadFromFile(other); }), "\"" + other + "\" does not have the proper format!");
    // A one-byte file, holding only the tag's first byte, fails with the same format message.
    std::ofstream(other, std::ios::binary | std::ios::trunc).write("\x0a", 1);
    EXPECT_EQ(ErrorOf([&] { fresh->LoadFromFile(other); }), "\"" + other + "\" does not have the proper format!");
    // Neither refused load changed the handler.
    EXPECT_EQ(Snap(*fresh), before);
}
