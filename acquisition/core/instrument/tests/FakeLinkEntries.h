#pragma once
// An in-process stand-in for the bound link library: an entry table whose functions act on one
// scripted instrument (TFakeInstrument::Current), so the device operations run unchanged.

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "platform/Clock.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>
#include "testing/FakeClockRun.h"

namespace pellion::testing {

struct TFakeInstrument {
    // Identity and connection.
    std::int32_t AnswersAt = 3;                 // index of the name that answers; -1 none
    std::int32_t OtherNamesAnswer = 0;          // what every other name answers
    std::uint16_t Vendor = InstrumentVendorId;
    std::uint16_t Product = 4;
    std::uint16_t Bcd = 1536;
    std::string Manufacturer = "Veltrix";      // texts as the device sends them (Windows-1252)
    std::string ProductName;
    std::string SerialNumber = "KS-1";
    std::int32_t DownloadResult = 1;
    std::int32_t OffBusConnects = 0;            // connects that find nothing
    std::int32_t OffBusAfterDownload = 0;       // ... set by a download (re-enumeration)
    std::uint16_t BcdAfterFirmware = 1536;
    std::uint16_t VendorAfterFirmware = 0;      // 0: the identity stays
    std::uint16_t ProductAfterFirmware = 0;
    std::int32_t Downloads = 0;
    std::vector<std::string> Connects;
    std::int32_t Disconnects = 0;
    // Board version and chamber probe: the answer, and whether the reply carries a value.
    std::uint8_t PcbVersion = 2;
    std::int32_t PcbVersionResult = 1;
    bool PcbVersionReplied = true;
    std::uint16_t ChamberProbe = 0x0102;
    std::int32_t ProbeResult = 1;
    bool ProbeReplied = true;

    // Settings groups: the calls in order and what each group answers.
    std::vector<std::string> Groups;
    std::int32_t DacsResult = 1, RatioResult = 1, FreqsResult = 1, PotsResult = 1, ChamberResult = 1;
    std::vector<std::int32_t> LastDacs;

    // Status: the bytes the next status request or read answers with, and how many.
    std::vector<std::uint8_t> StatusBytes = std::vector<std::uint8_t>(64, 0);
    std::int32_t StatusCount = -1;              // -1: the size asked for

    // Decays: one curve and one temperature per decay; a short reply at ShortAt (1-based).
    std::vector<std::vector<std::int16_t>> Curves;
    std::vector<std::uint16_t> ActTemps;
    std::int32_t ShortAt = 0;
    std::int32_t DecayFailure = 0;              // non-zero: every decay answers it
    std::int32_t DecaysTaken = 0;
    std::int32_t RawRequests = 0;

    // Boot image writes: the files, and what each write answers (the image length on success).
    std::vector<std::string> BootImageWrites;
    std::int32_t BootImageResult = 300;

    // Parameter records.
    std::vector<std::string> RecordCalls;
    std::vector<std::uint32_t> Masks;
    std::int32_t RecordResult = 1;
    std::deque<std::int32_t> RecordResults;     // answered first, one per record call

    std::int32_t NextRecordResult() {
        if (RecordResults.empty())
            return RecordResult;
        const std::int32_t result = RecordResults.front();
        RecordResults.pop_front();
        return result;
    }
    std::uint16_t ConfigMajorOnDevice = 7;

    static inline TFakeInstrument* Current = nullptr;

    std::vector<std::uint8_t> Descriptor() const {
        std::vector<std::uint8_t> d(18, 0);
        d[0] = 18;
        d[8] = std::uint8_t(Vendor), d[9] = std::uint8_t(Vendor >> 8);
        d[10] = std::uint8_t(Product), d[11] = std::uint8_t(Product >> 8);
        d[12] = std::uint8_t(Bcd), d[13] = std::uint8_t(Bcd >> 8);
        return d;
    }
};

namespace fake {

inline TFakeInstrument& F() { return *TFakeInstrument::Current; }

inline std::int32_t Connect(const char* Name) {
    TFakeInstrument& f = F();
    f.Connects.push_back(Name);
    if (f.OffBusConnects > 0) {
        --f.OffBusConnects;
        return 0;
    }
    return std::string(Name) == "KSUSB-" + std::to_string(f.AnswersAt) ? 1 : f.OtherNamesAnswer;
}
inline std::int32_t Disconnect() { return ++F().Disconnects, 1; }
inline std::int32_t GetInfo(std::uint8_t* Descriptor, std::uint8_t*, char* Manufacturer, char* Product,
                            char* Serial) {
    const std::vector<std::uint8_t> d = F().Descriptor();
    std::memcpy(Descriptor, d.data(), d.size());
    std::strcpy(Manufacturer, F().Manufacturer.c_str());
    std::strcpy(Product, F().ProductName.c_str());
    std::strcpy(Serial, F().SerialNumber.c_str());
    return 1;
}
inline std::int32_t Download(const char*) {
    TFakeInstrument& f = F();
    ++f.Downloads;
    if (f.DownloadResult == 1) {
        f.Bcd = f.BcdAfterFirmware;
        if (f.VendorAfterFirmware != 0)
            f.Vendor = f.VendorAfterFirmware, f.Product = f.ProductAfterFirmware;
        f.OffBusConnects = f.OffBusAfterDownload;
    }
    return f.DownloadResult;
}
inline std::int32_t Status(std::uint8_t* Buffer, std::int32_t Size) {
    const TFakeInstrument& f = F();
    const std::int32_t count = f.StatusCount < 0 ? Size : f.StatusCount;
    std::memcpy(Buffer, f.StatusBytes.data(), std::size_t(std::max(0, std::min(count, Size))));
    return count;
}
inline std::int32_t Dacs(std::int32_t DecayGain, std::int32_t DriveGain, std::int32_t SetTemp, std::int32_t Relay) {
    F().Groups.push_back("DACs");
    F().LastDacs = {DecayGain, DriveGain, SetTemp, Relay};
    return F().DacsResult;
}
inline std::int32_t Ratio(std::int32_t) { return F().Groups.push_back("Ratio"), F().RatioResult; }
inline std::int32_t Freqs(std::uint32_t, std::int32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {
    return F().Groups.push_back("Freqs"), F().FreqsResult;
}
inline std::int32_t Pots(std::int32_t, std::int32_t) { return F().Groups.push_back("Pots"), F().PotsResult; }
inline std::int32_t Chamber(std::int32_t Bits, std::int32_t Settling) {
    F().Groups.push_back("Chamber " + std::to_string(Bits) + " " + std::to_string(Settling));
    return F().ChamberResult;
}
inline std::int32_t PcbVersion(std::uint8_t* Version) {
    if (F().PcbVersionReplied)
        *Version = F().PcbVersion;
    return F().PcbVersionResult;
}
inline std::int32_t ProbeChamber(std::uint16_t* Answer) {
    if (F().ProbeReplied)
        *Answer = F().ChamberProbe;
    return F().ProbeResult;
}

// Each decay brings its temperature into the status block that follows it, and, as the device
// does, the samples and the number of decays that request asked for.
inline void SetActTemp(std::uint16_t Temp) {
    F().StatusBytes[36] = std::uint8_t(Temp);
    F().StatusBytes[37] = std::uint8_t(Temp >> 8);
}
inline void SetRequest(std::int32_t Samples, std::int32_t N) {
    F().StatusBytes[38] = std::uint8_t(Samples >> 8);
    F().StatusBytes[39] = std::uint8_t(Samples);
    F().StatusBytes[43] = std::uint8_t(N);
}
inline std::int32_t OneDecay(std::int32_t Samples, std::int16_t* Buffer) {
    TFakeInstrument& f = F();
    if (f.DecayFailure != 0)
        return f.DecayFailure;
    const std::size_t k = std::size_t(f.DecaysTaken++);
    const std::vector<std::int16_t>& curve = f.Curves.at(k);
    std::copy(curve.begin(), curve.begin() + Samples, Buffer);
    SetActTemp(f.ActTemps.at(k));
    SetRequest(Samples, 1);
    return f.ShortAt == std::int32_t(k + 1) ? Samples / 2 : Samples;
}
inline std::int32_t NDecay(std::int32_t Samples, std::int16_t* Buffer, std::int32_t N) {
    TFakeInstrument& f = F();
    ++f.RawRequests;
    SetRequest(Samples, N);
    for (std::int32_t k = 0; k < N; ++k)
        std::copy(f.Curves.at(std::size_t(k)).begin(), f.Curves.at(std::size_t(k)).begin() + Samples,
                  Buffer + k * Samples);
    return Samples * N;
}
inline std::int32_t WriteBootImage(const char* FileName, std::uint32_t) {
    F().BootImageWrites.push_back(FileName);
    return F().BootImageResult;
}
inline std::int32_t Trace(std::uint32_t* DecayTrace) { return *DecayTrace = 0x04030201, 0x0A0B0C0D; }

template <int Which>
std::int32_t Records(void* Config, std::int32_t ConfigSize, void*, std::int32_t, void*, std::int32_t, void*,
                     std::int32_t, void*, std::int32_t) {
    static const char* const names[] = {"Get3", "Get2", "Format3", "Format2"};
    TFakeInstrument& f = F();
    f.RecordCalls.push_back(names[Which]);
    if (ConfigSize >= 6) {  // the device's configuration version lands in the caller's record
        static_cast<std::uint8_t*>(Config)[4] = std::uint8_t(f.ConfigMajorOnDevice);
        static_cast<std::uint8_t*>(Config)[5] = 0;
    }
    return f.NextRecordResult();
}
template <int Which>
std::int32_t PutRecords(void* Config, std::int32_t, void*, std::int32_t, void*, std::int32_t, void*, std::int32_t,
                        void*, std::int32_t, std::uint32_t Mask) {
    TFakeInstrument& f = F();
    f.RecordCalls.push_back(std::string(Which == 3 ? "Put3" : "Put2") + " major " +
                            std::to_string(static_cast<std::uint8_t*>(Config)[4]));
    f.Masks.push_back(Mask);
    return f.NextRecordResult();
}

} // namespace fake

// The entry source of the device operations under test: bound, with the fake's functions.
class TFakeLinkSource : public ILinkEntrySource {
public:
    TFakeLinkSource() {
        FEntries.DeviceConnect = &fake::Connect;
        FEntries.DeviceDisconnect = &fake::Disconnect;
        FEntries.DeviceGetInfo = &fake::GetInfo;
        FEntries.DeviceDownload = &fake::Download;
        FEntries.DeviceStatus = &fake::Status;
        FEntries.DeviceReadStatus = &fake::Status;
        FEntries.DeviceSetDACsoPRly = &fake::Dacs;
        FEntries.DeviceSetSmplRatio = &fake::Ratio;
        FEntries.DeviceSetFrequencys = &fake::Freqs;
        FEntries.DeviceSetPots = &fake::Pots;
        FEntries.DeviceSetChmbrByte = &fake::Chamber;
        FEntries.DeviceGetPcbVersion = &fake::PcbVersion;
        FEntries.DeviceProbeChamber = &fake::ProbeChamber;
        FEntries.DeviceGetOneDecay = &fake::OneDecay;
        FEntries.DeviceGetNDecay = &fake::NDecay;
        FEntries.TraceValue = &fake::Trace;
        FEntries.DeviceWriteBootImage = &fake::WriteBootImage;
        FEntries.DeviceGetParameters = &fake::Records<0>;
        FEntries.DeviceGetParametersFromData = &fake::Records<1>;
        FEntries.DeviceFormatParameterRecords = &fake::Records<2>;
        FEntries.DeviceFormatParameterRecordsInData = &fake::Records<3>;
        FEntries.DevicePutParameters = &fake::PutRecords<3>;
        FEntries.DevicePutParametersIntoData = &fake::PutRecords<2>;
    }
    std::int32_t Bind() override { return 1; }
    bool Bound() const override { return true; }
    const TLinkEntries& Entries() const override { return FEntries; }

private:
    TLinkEntries FEntries;
};

} // namespace pellion::testing
