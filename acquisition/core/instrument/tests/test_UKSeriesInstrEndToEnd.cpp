// The real instrument class through the test stand's libkslnk01.so and its simulated device:
// connect with firmware download, settings, crystal, a decay and its fit.

#include "acquisition/core/instrument/UKSeriesInstr.h"

#include "common/SmartExpCosFit.h"
#include "common/UCmnUtil.h"
#include "testing/TempHome.h"
#include "testing/TestStandLink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace pellion {
namespace {

using pellion::testing::TTestStandLink;

// Real waits: the library re-enumerates the device on its own clock (about 1.5 s).
TEST(KSeriesEndToEnd, ConnectDownloadSelectMeasureAndFit) {
    pellion::testing::TTempHome home;
    TTestStandLink link;
    TLinkDeviceOps ops(link);
    auto instr = MakeInstrument<TKSeriesInstr>(ops, link);
    pellion::testing::FirmwareBesideProgram(instr->DefaultFirmwareFile());
    ASSERT_TRUE(link.Attach(false));

    ASSERT_EQ(instr->Connect(), 1);
    EXPECT_TRUE(instr->Connected());
    EXPECT_TRUE(ops.FirmwareRunning());

    // The device's own sample interval is 1 us: sampling at 1 MHz keeps its time axis.
    TCaptureItemMeasurement download;
    download.MeasCommand = TMeasurementCommand::mcSetDecayMeasSettings;
    TDecayMeasSettings& s = download.DecayMeasSettings;
    s = instr->LastMeasSettings();
    s.DecayType = 2;
    s.DecayAverage = 4;
    s.Wavelength = 1024;
    s.DecaySamplingFreq = 1000000;
    s.XtalIndex = 1;
    ASSERT_TRUE(instr->MeasureCaptureItem(download)) << download.ErrorCode;
    EXPECT_EQ(instr->BinaryMeasSettings().DecayLength, 1024);

    ASSERT_EQ(instr->DevSelectXtal(true), 1);
    TInstrumentStatus status;
    ASSERT_GT(instr->DevReadStatus(status), 0);  // the selection is read back from the device
    EXPECT_EQ(ops.SelectedCrystal(), 2);

    TCaptureItemMeasurement decay;
    decay.MeasCommand = TMeasurementCommand::mcGetTemperaturesAndDecayCurve;
    decay.DecayMeasSettings = s;
    instr->PrepareMeasData(decay.MeasData, decay.DecayMeasSettings, true);
    ASSERT_TRUE(instr->MeasureCaptureItem(decay)) << decay.ErrorCode;
    EXPECT_FALSE(decay.MeasData.Overflow);
    EXPECT_GT(decay.MeasData.AcqTime, 0);

    const TDoubleArray& y = decay.MeasData.DecayCurveY;
    TDoubleArray x(y.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = double(i) / s.DecaySamplingFreq;
    TSmartExpCosFit fit;
    fit.SetStart(10);
    fit.SetStop(std::int32_t(y.size()) - 1);
    TDoubleArray p(5, 0.0);
    ASSERT_TRUE(fit.EstimateParams(x, y, p));
    ASSERT_TRUE(fit.Execute(x, y, p, TIntArray{0, 1, 2, 3, 4}));
    EXPECT_NEAR(std::abs(p[1]) / (2 * std::numbers::pi), 20000, 20);  // the device's beat frequency
    EXPECT_NEAR(p[0], 200e-6, 4e-6);                                  // and its decay time
}

} // namespace
} // namespace pellion
