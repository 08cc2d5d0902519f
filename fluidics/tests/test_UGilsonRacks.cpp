/*
 * Exercises the GX-274 rack collection and its two rack models without a bus. A TRecordingRobot
 * stands in for the instrument and records each MoveTo, so tests check the X, Y and Z a rack
 * computes for a row. The stream tests either write racks and read them back, comparing bytes, or
 * read a stream built by hand in TRackBytes. The hand-built streams cover the version-0 data block
 * and malformed input. A failed read must raise, keep the positions read before the failure, and
 * leave the failing position empty.
 */
#include "fluidics/UGilsonRacks.h"

#include "common/UFileStreamParser.h"
#include "fluidics/UGilsonInstrDrvr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pellion;

namespace {

// A robot that records where it is sent: the racks' part ends at its MoveTo.
class TRecordingRobot : public TCustomGilsonRobot {
public:
    // FZ_Max is the Z a row move uses when its flag is true, which the first test checks as 125.
    TRecordingRobot() { FZ_Max = 125; }
    // Connect answers false; no test here connects.
    bool Connect(std::int32_t, std::stop_token) override { return false; }
    // Records the target and answers success, so a rack's result depends only on its own checks.
    bool MoveTo(double X, double Y, double Z, bool Direct, std::stop_token) override {
        Moves.push_back({X, Y, Z, Direct});
        return true;
    }
    struct TMove {
        double x, y, z;
        bool direct;
    };
    std::vector<TMove> Moves;
};

// A rack stream written by hand, as an older or a foreign program may have left it.
struct TRackBytes {
    TMemoryStream Stream;
    void Int(std::int32_t V) { WriteInt32(V, Stream); }
    void Racks() { WriteBlockHeader(RacksBID, 0, Stream); }
    // Writes the type, then the rack's header block repeating the type, then its data block:
    // position, elevation and the count of sample names that must follow.
    void Rack(std::int32_t Type, std::uint16_t DataVersion, std::int32_t Pos, std::int32_t Elevation,
              std::int32_t Count) {
        Int(Type);
        WriteBlockHeader(RackHeaderBID, 0, Stream);
        Int(Type);
        WriteBlockHeader(RackDataBID, DataVersion, Stream);
        Int(Pos);
        Int(Elevation);
        Int(Count);
    }
    // A tag-10 single-byte text.
    void Ansi(const std::string& Bytes) {
        // Tag 10 as two bytes, a four-byte length, then the raw bytes with no terminator.
        WriteInt16(std::int16_t(10), Stream);
        Int(std::int32_t(Bytes.size()));
        Stream.WriteBuffer(Bytes.data(), std::int64_t(Bytes.size()));
    }
    TMemoryStream& Rewound() {
        Stream.SetPosition(0);
        return Stream;
    }
};

std::vector<std::uint8_t> BytesOf(const TGX274Racks& Racks) {
    TMemoryStream stream;
    Racks.SaveToStream(stream);
    return stream.Bytes();
}

} // namespace

TEST(GilsonRacks, RowsOfA343AtPositionThreeGoToTheirVials) {
    TRecordingRobot robot;
    TGX274Racks racks(&robot);
    racks.SetRack(CreateRackOfType(1, &robot), 3);
    TCustomRack& rack = *racks.GetRack(3);
    // Initiate gives the rack the base position its row coordinates depend on.
    rack.Initiate(3);
    ASSERT_TRUE(rack.MoveToRow(1, false));
    ASSERT_TRUE(rack.MoveToRow(2, false));
    ASSERT_TRUE(rack.MoveToRow(20, true));
    ASSERT_EQ(robot.Moves.size(), 3u);
    // Row 1 is at (163, 65) and row 2 at (171, 76.1). Rows advance 11.1 in Y, so row 20 lies at 65
    // + 19 × 11.1 = 275.9.
    EXPECT_DOUBLE_EQ(robot.Moves[0].x, 163.0);
    EXPECT_DOUBLE_EQ(robot.Moves[0].y, 65.0);
    EXPECT_DOUBLE_EQ(robot.Moves[0].z, 65.0 + 100);  // origin plus the vial bottom elevation
    EXPECT_DOUBLE_EQ(robot.Moves[1].x, 171.0);
    EXPECT_DOUBLE_EQ(robot.Moves[1].y, 76.1);
    EXPECT_DOUBLE_EQ(robot.Moves[2].y, 65.0 + 19 * 11.1);
    EXPECT_DOUBLE_EQ(robot.Moves[2].z, 125);  // probes up: the robot's Z maximum
    EXPECT_FALSE(robot.Moves[0].direct);
    // Rows run from 1 to 20; 0 and 21 throw instead of moving.
    EXPECT_THROW(rack.MoveToRow(21, false), ERangeError);
    EXPECT_THROW(rack.MoveToRow(0, false), ERangeError);
}

TEST(GilsonRacks, TheTwoModelsAndTheirTypeCodes) {
    TRecordingRobot robot;
    const auto a = CreateRackOfType(1, &robot);
    const auto b = CreateRackOfType(2, &robot);
    // Type 0 makes no rack, and RackTypeCode maps a null rack back to 0.
    EXPECT_EQ(CreateRackOfType(0, &robot), nullptr);
    EXPECT_EQ(a->Name(), "343");
    EXPECT_EQ(b->Name(), "345");
    EXPECT_EQ(RackTypeCode(a.get()), 1);
    EXPECT_EQ(RackTypeCode(b.get()), 2);
    EXPECT_EQ(RackTypeCode(nullptr), 0);
    EXPECT_EQ(b->RowCount(), 11);
    EXPECT_EQ(b->VialBottomElevation(), 150);
    b->Initiate(5);
    double x = 0, y = 0;
    b->RowPosition(11, x, y);
    // With Initiate(5), row 11 lies at x = 4 × 81 + 5 = 329 and y = 72 + 200 = 272.
    EXPECT_DOUBLE_EQ(x, 4 * 81 + 5.0);
    EXPECT_DOUBLE_EQ(y, 72.0 + 200);
    TStringArray texts;
    // Both racks append to the same array in call order: two texts from the 343, then one from the
    // 345.
    a->AddDefaultVialElevationStrs(texts);
    b->AddDefaultVialElevationStrs(texts);
    EXPECT_EQ(texts, (TStringArray{"1 (13x100 glass vials)", "62 (1.5 ml microtubes in 13x100 glass vials)",
                                   "2 (16x150 glass vials)"}));
    try {
        CreateRackOfType(7, &robot);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "7 is an unimplemented tray");
    }
}

TEST(GilsonRacks, RequiredVolumesHaveOnePerRowAndRangeChecks) {
    TRecordingRobot robot;
    const auto rack = CreateRackOfType(2, &robot);
    // Required volumes are indexed from 0, so the 11-row 345 accepts 10 and refuses 11 and -1.
    // Sample names start at row 1.
    rack->SetCalcVol(10, 1.5);
    EXPECT_EQ(rack->GetCalcVol(10), 1.5);
    EXPECT_THROW(rack->GetCalcVol(11), ERangeError);
    EXPECT_THROW(rack->SetCalcVol(-1, 0), ERangeError);
    rack->ClearCalcVols();
    EXPECT_EQ(rack->GetCalcVol(10), 0);
}

TEST(GilsonRacks, PositionsWriteAndReadBackWithUtf16Names) {
    TRecordingRobot robot;
    TGX274Racks racks(&robot);
    for (const auto& [type, pos] : {std::pair{1, 1}, std::pair{2, 4}}) {
        auto rack = CreateRackOfType(type, &robot);
        rack->Initiate(pos);
        racks.SetRack(std::move(rack), pos);
    }
    racks.GetRack(1)->SetSampleName(2, "Blut \xc3\xa9\xe2\x82\xac");  // "é€": beyond Latin-1 in UTF-16
    racks.GetRack(4)->SetVialBottomElevation(62);
    const std::vector<std::uint8_t> written = BytesOf(racks);

    TGX274Racks again(&robot);
    again.SetRack(CreateRackOfType(2, &robot), 2);  // replaced by the empty position read
    TMemoryStream stream(written);
    again.ReadFromStream(stream);
    EXPECT_EQ(again.GetRack(2), nullptr);
    EXPECT_EQ(again.GetRack(3), nullptr);
    ASSERT_NE(again.GetRack(1), nullptr);
    ASSERT_NE(again.GetRack(4), nullptr);
    EXPECT_EQ(again.GetRack(1)->SampleName(2), "Blut \xc3\xa9\xe2\x82\xac");
    // Twenty names, one per row of the 343, though only row 2 was named.
    EXPECT_EQ(again.GetRack(1)->Samples().size(), 20u);
    EXPECT_EQ(again.GetRack(4)->Name(), "345");
    EXPECT_EQ(again.GetRack(4)->RackBasePos(), 4);
    EXPECT_EQ(again.GetRack(4)->VialBottomElevation(), 62);
    // Writing what was read gives the same bytes, so the UTF-16 names and the changed elevation
    // survive.
    EXPECT_EQ(BytesOf(again), written);
    EXPECT_EQ(stream.BytesLeft(), 0);
    EXPECT_THROW(again.GetRack(6), ERangeError);
    // Position 0 is refused, like position 6.
    EXPECT_THROW(again.SetRack(nullptr, 0), ERangeError);
}

// An old data block has single-byte names and a count of its own; writing gives version 1.
TEST(GilsonRacks, AVersionZeroBlockReadsSingleByteNamesAndKeepsItsStoredCount) {
    TRackBytes bytes;
    bytes.Racks();
    // A 343 at position 1 with elevation 100 and a stored count of 3, followed by exactly three
    // names.
    bytes.Rack(1, 0, 1, 100, 3);
    bytes.Ansi("A1");
    bytes.Ansi("");
    bytes.Ansi("Caf\xe9");  // Windows-1252
    // Zero types for positions 2 to 5.
    for (int i = 0; i < 4; ++i)
        bytes.Int(0);
    TRecordingRobot robot;
    TGX274Racks racks(&robot);
    racks.ReadFromStream(bytes.Rewound());
    TCustomRack& rack = *racks.GetRack(1);
    EXPECT_EQ(rack.Samples(), (TStringArray{"A1", "", "Caf\xc3\xa9"}));
    // Rows beyond the stored names are unnamed; naming one extends the list.
    EXPECT_EQ(rack.SampleName(20), "");
    rack.SetSampleName(5, "E5");
    EXPECT_EQ(rack.Samples().size(), 5u);
    EXPECT_EQ(rack.SampleName(5), "E5");
    EXPECT_THROW(rack.SampleName(0), ERangeError);

    TMemoryStream out;
    racks.SaveToStream(out);
    out.SetPosition(0);
    // Reads the written stream back field by field: the racks header, position 1's type, its rack
    // header and type, then a data block now at version 1.
    ReadBlockHeader(RacksBID, 0, out);
    EXPECT_EQ(ReadInt32(out), 1);
    ReadBlockHeader(RackHeaderBID, 0, out);
    ReadInt32(out);
    EXPECT_EQ(ReadBlockHeader(RackDataBID, 1, out), 1);
}

// Each bad stream raises and leaves the position it failed on empty, the ones before read.
TEST(GilsonRacks, BadStreamsRaiseClearErrors) {
    struct Case {
        const char* name;
        std::int32_t type;
        std::int32_t pos;
        std::int32_t count;
        const char* message;
    };
    // All cases but the unknown type raise stream parser errors; the unknown tray raises a plain
    // Exception with the same text CreateRackOfType gives.
    const Case cases[] = {
        {"unknown type", 7, 1, 0, "7 is an unimplemented tray"},
        {"negative count", 1, 2, -1, "Sample name count -1 out of range when parsing stream"},
        {"count beyond the bytes", 1, 2, 1000000, "Sample name count 1000000 out of range when parsing stream"},
        {"position 0", 2, 0, 0, "Rack position 0 out of range when parsing stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRackBytes bytes;
        bytes.Racks();
        // The position-1 rack is a 345, so GetRack(1) naming "345" proves it was read before the
        // failure.
        bytes.Rack(2, 1, 1, 150, 0);  // position 1 reads fine
        if (c.type == 7)
            bytes.Int(7);
        else
            bytes.Rack(c.type, 1, c.pos, 100, c.count);
        for (int i = 0; i < 4; ++i)
            bytes.Int(0);
        TRecordingRobot robot;
        TGX274Racks racks(&robot);
        // Position 2 starts with a 343, so the test can see the failed read leave it empty.
        racks.SetRack(CreateRackOfType(1, &robot), 2);
        try {
            racks.ReadFromStream(bytes.Rewound());
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(c.type == 7, dynamic_cast<const EFileParserException*>(&e) == nullptr);
        }
        ASSERT_NE(racks.GetRack(1), nullptr);
        EXPECT_EQ(racks.GetRack(1)->Name(), "345");
        EXPECT_EQ(racks.GetRack(2), nullptr);
    }
}

TEST(GilsonRacks, ClearingNamesAndDeletingRacks) {
    TRecordingRobot robot;
    TGX274Racks racks(&robot);
    auto rack = CreateRackOfType(1, &robot);
    rack->Initiate(2);
    rack->SetSampleName(1, "x");
    rack->SetCalcVol(0, 3);
    racks.SetRack(std::move(rack), 2);
    // Both clears act on every rack in the collection. Volume index 0 and name row 1 are each
    // rack's first entries.
    racks.ClearSampleNames();
    racks.ClearCalcVols();
    EXPECT_EQ(racks.GetRack(2)->SampleName(1), "");
    EXPECT_EQ(racks.GetRack(2)->GetCalcVol(0), 0);
    racks.DeleteRack(2);
    EXPECT_EQ(racks.GetRack(2), nullptr);
}
