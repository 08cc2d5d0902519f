#pragma once
// The world of an auto program's test: a private home, the fluidics globals with an Ismatec pump
// at its shipped tubing (0.00579 to 0.579 ml/min), a "343" at rack position 1 (20 rows), a
// "345" at position 2 (11 rows), position 3 empty, and the rinse vial at rack 1, row 20.

#include "acquisition/core/UGlobals.h"
#include "common/UFileStreamParser.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/UAutoProgrammer.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace pellion::testing {

class AutoPgrmTest : public ::testing::Test {
public:
    static TGX274LiqHndlr& LiqHndlr() { return *CurrentLiqHndlr(); }
    static TCustomRack& Rack(std::int32_t Position) { return *LiqHndlr().Racks().GetRack(Position); }

    static std::unique_ptr<TAutoDoSample> Sample(std::int32_t Rack, std::int32_t Row, double Speed = 0.1,
                                                 double PumpTime = 300) {
        auto sample = std::make_unique<TAutoDoSample>();
        sample->SetRack(Rack);
        sample->SetRow(Row);
        sample->SetSpeed(Speed);
        sample->SetPumpTime(PumpTime);
        return sample;
    }

    // A loop holding the steps given, in order.
    template <class... Steps>
    static std::unique_ptr<TLoopProcs> Loop(std::int32_t LoopCount, Steps&&... Procs) {
        auto loop = std::make_unique<TLoopProcs>();
        loop->SetLoopCount(LoopCount);
        (loop->Add(std::forward<Steps>(Procs)), ...);
        return loop;
    }

    // What the writer makes of a step: the test's view of "unchanged".
    static std::vector<std::uint8_t> BytesOf(const TCustomAutoProc& Proc) {
        TMemoryStream stream;
        Proc.WriteToStream(stream);
        return stream.Bytes();
    }

protected:
    void SetUp() override {
        InitializeGlobals("Sampliq");
        InitializeFluidics();
        CreatePump(pmIsmatecIPC_N);
        LiqHndlr().SetRack(1, 1);
        LiqHndlr().SetRack(2, 2);
        LiqHndlr().SetRinseRack(1);
        LiqHndlr().SetRinseRow(20);
    }
    void TearDown() override {
        FinalizeFluidics();
        FinalizeGlobals();
    }

    std::string WriteFile(const std::string& Name, const std::vector<std::uint8_t>& Bytes) const {
        const std::string path = FHome.Path(Name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                                    std::streamsize(Bytes.size()));
        return path;
    }

    std::vector<std::uint8_t> ReadFile(const std::string& Path) const {
        std::ifstream in(Path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string Path(const std::string& Name) const { return FHome.Path(Name); }

private:
    TTempHome FHome;
};

// An ".apf" file or a block written by hand, as an older or a damaged program may have left it.
struct TApfBytes {
    TMemoryStream Stream;

    TApfBytes& FileHeader() {
        Stream.WriteBuffer(AutoPgrmFileMagic.data(), std::int64_t(AutoPgrmFileMagic.size()));
        return I32(AutoPgrmFileID);
    }
    TApfBytes& Header(std::int16_t BID, std::uint16_t Version) {
        WriteBlockHeader(BID, Version, Stream);
        return *this;
    }
    TApfBytes& I16(std::int16_t V) {
        WriteInt16(V, Stream);
        return *this;
    }
    TApfBytes& I32(std::int32_t V) {
        WriteInt32(V, Stream);
        return *this;
    }
    TApfBytes& B(std::uint8_t V) {
        WriteByte(V, Stream);
        return *this;
    }
    TApfBytes& D(double V) {
        WriteDouble(V, Stream);
        return *this;
    }
    TApfBytes& Ansi(const std::string& Text) {
        WriteAnsiStr(Text, Stream);
        return *this;
    }
    TApfBytes& Wide(const std::string& Text) {
        WriteWideStr(Text, Stream);
        return *this;
    }
    // A loop block of version 1, header included.
    TApfBytes& Loop(std::int32_t Count, std::int32_t LoopCount, bool UseRinse) {
        return Header(LoopProcsBID, 1).I32(Count).I32(LoopCount).B(UseRinse);
    }
    // A sample block of version 3, header included.
    TApfBytes& Sample(std::int32_t Rack, std::int32_t Row, double Speed, double PumpTime, const std::string& Name) {
        return Header(DoSampleBID, 3).B(0).D(Speed).D(PumpTime).I32(Rack).I32(Row).Wide(Name);
    }
    TMemoryStream& Rewound() {
        Stream.SetPosition(0);
        return Stream;
    }
    const std::vector<std::uint8_t>& Bytes() const { return Stream.Bytes(); }
};

} // namespace pellion::testing
