// Drives the link library through its exported C functions against a device whose every reply
// comes from the input (FuzzEzUsbDriver.h). The input is a script: an operation byte, the
// operation's arguments, then the replies its driver calls take, then the next operation byte,
// and so on; each byte is read in turn, so an input means the same to every compiler.
// Whatever the device answers, every export must return 1, 0, a count within its buffer or
// one of the library's own codes; write nothing beyond the caller's buffers (they are exactly
// as large as the caller says); hand out only 12-bit samples; and answer 0 while no device is
// open.

#include "fuzz/FuzzEzUsbDriver.h"
#include "fuzz/FuzzSupport.h"

#include "instrument_link/InstrWireRecords.h"
#include "instrument_link/LinkState.h"
#include "instrument_link/kslnk01.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace pellion;
using namespace pellion::fuzz;

namespace {

// The negative answers CheckCode accepts; a negative result from any export that is not in this
// set fails the run, whatever the device replied.
const std::set<std::int32_t> LibraryCodes = {
    KSLNK_ERR_NO_READER,    KSLNK_ERR_ABORTED,        KSLNK_ERR_DECAY_START,      KSLNK_ERR_SIZE,
    KSLNK_ERR_LOST_DEVICE,  KSLNK_ERR_NOT_TERMINATED, KSLNK_ERR_WRONG_LENGTH,     KSLNK_ERR_BULK_FAILED,
    KSLNK_ERR_NO_DESCRIPTOR, KSLNK_ERR_IOCTL_FAILED,  KSLNK_ERR_UNSUPPORTED,      KSLNK_ERR_FILE_MISSING,
    KSLNK_ERR_NOT_INTEL_HEX, KSLNK_ERR_CONFIG_BLANK,  KSLNK_ERR_RECORD_LENGTH,    KSLNK_ERR_UNAUTHORIZED_WRITE,
    KSLNK_ERR_I2C_VERIFY,   KSLNK_ERR_MEMORY_BUSY,
};

// Caps the operations one input may run, so a long input still ends: Next answers false on the
// 65th call even when bytes remain.
constexpr int MaxOperations = 64;
// Bounds the samples per decay and the data size: both take Word() % 4097, so 0 to 4096.
constexpr std::int32_t MaxSamples = 4096;
// Decay takes Byte() % 9 decays, so with 4096 samples its buffer holds at most 4096 * 8 = 32768
// values.
constexpr std::int32_t MaxDecays = 8;

// Firmware files the download reads: one image below the loader's limit, one above it with
// the loader beside it, and a boot image.
struct TFiles {
    // Full paths of the three written files, handed to the exports as C strings.
    std::string LowImage, HighImage, BootImage;
};

// Builds one Intel HEX data record: length, address high and low byte, record type 0, the bytes,
// then a checksum that brings the sum of all bytes to zero modulo 256. For the one byte 0x01 at
// 0x0000 the bytes are 01 00 00 00 01, their sum is 2, the checksum is 0xFE, and the line is
// ":0100000001FE".
std::string HexLine(std::uint16_t Address, const std::vector<std::uint8_t>& Bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::vector<std::uint8_t> record{std::uint8_t(Bytes.size()), std::uint8_t(Address >> 8), std::uint8_t(Address), 0};
    record.insert(record.end(), Bytes.begin(), Bytes.end());
    std::uint8_t sum = 0;
    for (std::uint8_t b : record)
        sum = std::uint8_t(sum + b);
    // The sum negated and cut to eight bits is the byte that makes the whole record add up to 0.
    record.push_back(std::uint8_t(-sum));
    std::string line = ":";
    for (std::uint8_t b : record) {
        line += digits[b >> 4];
        line += digits[b & 15];
    }
    return line + "\n";
}

// Built once per process on the first call, which LLVMFuzzerInitialize makes, so every input finds
// the same files.
const TFiles& Files() {
    static const TFiles files = [] {
        const std::vector<std::uint8_t> bytes{0x02, 0x00, 0x10, 0x75, 0x81, 0x30, 0x80, 0xFE};
        const std::string end = ":00000001FF\n";
        TFiles f;
        f.LowImage = WriteInputFile("low.hex", HexLine(0x0000, bytes) + end);
        // The subfolder is created first because the high image and the loader file after it are
        // both written into it, side by side.
        const std::string folder = FuzzHome() + "/inputs/high";
        std::filesystem::create_directories(folder);
        f.HighImage = folder + "/image.hex";
        WriteInputFile("high/image.hex", HexLine(0x0000, bytes) + HexLine(0x2000, bytes) + end);
        WriteInputFile(std::string("high/") + KSLNK_LOADER_FILE_NAME, HexLine(0x0000, bytes) + end);
        // The length is given because the literal holds zero bytes; without it the string would
        // stop at the first of them.
        f.BootImage = WriteInputFile("boot.iic", std::string("\xC2\x47\x05\x10\x04\x00\x00\x00", 8));
        return f;
    }();
    return files;
}

// Reads operations and their arguments from the same byte source the fake driver takes its replies
// from, so argument bytes and reply bytes are taken in input order. FOpen remembers whether a
// connect succeeded, which decides what an export that needs the device may answer.
class TScript {
public:
    explicit TScript(TByteSource& Source) : FSource(Source) {}

    // FCount grows only while bytes remain, as the empty check runs first.
    bool Next() { return !FSource.Empty() && ++FCount <= MaxOperations; }
    std::uint8_t Byte() { return FSource.Byte(); }
    std::uint16_t Word() { return FSource.Word(); }

    // Result of an export that needs the device.
    void CheckResult(const char* Export, std::int32_t Result, std::int32_t MaxCount = 1) {
        // With no device open, an export that needs one must answer exactly KSLNK_NOT_OPEN; the
        // general code check still follows.
        if (!FOpen && Result != KSLNK_NOT_OPEN)
            Fail(std::string(Export) + " answered " + std::to_string(Result) + " with no device open");
        CheckCode(Export, Result, MaxCount);
    }
    // Result of any export: 0, 1, a count up to MaxCount, or one of the library's codes.
    static void CheckCode(const char* Export, std::int32_t Result, std::int32_t MaxCount = 1) {
        // A count may reach MaxCount but the ceiling is never below 1, so an export handed an
        // empty buffer may still answer 1: DeviceStatus with size 0 checks against max(0, 1) = 1.
        if (Result >= 0 ? Result > std::max(MaxCount, 1) : LibraryCodes.count(Result) == 0)
            Fail(std::string(Export) + " answered " + std::to_string(Result));
    }

    void Connect();
    void Status();
    void Temperatures();
    void Chamber();
    void SmallReads();
    void Decay();
    void GetRecords();
    void PutRecords();
    void FormatRecords();
    void Download();
    void BootImage();
    void Disconnect();
    void Commands();
    void Settings();
    void Trace();

private:
    // The driver's byte source, held by reference; it must outlive the script.
    TByteSource& FSource;
    int FCount = 0;
    // Set by Connect, cleared by Disconnect and by a successful download.
    bool FOpen = false;
};

// A caller buffer of exactly the size the caller passes, so a write past it is caught.
template <class T>
std::vector<T> Exact(std::int32_t Size) {
    // A negative size gives an empty buffer rather than a huge one.
    return std::vector<T>(std::size_t(std::max(Size, 0)));
}

template <class T>
T* Data(std::vector<T>& V) {
    // An empty buffer is passed as null, so a size of 0 comes with no pointer.
    return V.empty() ? nullptr : V.data();
}

void CheckText(const char* What, const std::vector<char>& Buffer) {
    // Only a terminator somewhere in the buffer is demanded; the text before it may be anything.
    if (std::find(Buffer.begin(), Buffer.end(), '\0') == Buffer.end())
        Fail(std::string(What) + " text without its terminator");
}

void TScript::Connect() {
    // Three device names, chosen by Byte() % 3.
    const std::string name = "KSUSB-" + std::to_string(Byte() % 3);
    const std::int32_t result = DeviceConnect(name.c_str());
    CheckCode("DeviceConnect", result);
    // Any result but success leaves FOpen false, even after an earlier connect succeeded.
    FOpen = result == KSLNK_SUCCESS;
    std::vector<std::uint8_t> descriptor = Exact<std::uint8_t>(KSLNK_DEVICE_DESCRIPTOR_SIZE);
    std::vector<std::uint8_t> pipes = Exact<std::uint8_t>(KSLNK_INTERFACE_INFO_SIZE);
    std::vector<char> manufacturer = Exact<char>(KSLNK_TEXT_BUFFER_SIZE), product = manufacturer, serial = manufacturer;
    // Checked open or not; the texts are checked only once a device is open.
    CheckResult("DeviceGetInfo", DeviceGetInfo(descriptor.data(), pipes.data(), manufacturer.data(), product.data(),
                                               serial.data()));
    if (FOpen) {
        CheckText("Manufacturer", manufacturer);
        CheckText("Product", product);
        CheckText("Serial", serial);
    }
}

void TScript::Status() {
    // Sizes 0 to 79; the count allowed is the smaller of the buffer and the status block.
    const std::int32_t size = Byte() % 80;
    std::vector<std::uint8_t> block = Exact<std::uint8_t>(size);
    CheckResult("DeviceStatus", DeviceStatus(Data(block), size), std::min(size, KSLNK_STATUS_BLOCK_SIZE));
    std::vector<std::uint8_t> last = Exact<std::uint8_t>(size);
    // Checked as a code only, so it may answer other than KSLNK_NOT_OPEN with no device open.
    CheckCode("DeviceReadStatus", DeviceReadStatus(Data(last), size), std::min(size, KSLNK_STATUS_BLOCK_SIZE));
}

void TScript::Temperatures() {
    // The V2 call writes over slots 0 to 2 and the V3 call fills 3 to 6; a slot no call writes
    // stays 0 and passes the 16-bit check.
    std::array<std::int32_t, 7> t{};
    CheckResult("DeviceGetTemps", DeviceGetTemps(&t[0], &t[1]));
    CheckCode("DeviceGetV2Temps", DeviceGetV2Temps(&t[0], &t[1], &t[2]));
    CheckCode("DeviceGetV3Temps", DeviceGetV3Temps(&t[3], &t[4], &t[5], &t[6]));
    for (std::int32_t word : t)
        if (word < 0 || word > 0xFFFF)
            Fail("a temperature word beyond 16 bits: " + std::to_string(word));
}

void TScript::Chamber() {
    std::vector<std::uint8_t> answer = Exact<std::uint8_t>(64);
    // Starts at -1 so a count the export never wrote shows up against a positive result.
    std::int32_t count = -1;
    const std::int32_t result = DeviceGetChamberAnswer(answer.data(), &count);
    CheckResult("DeviceGetChamberAnswer", result, 64);
    if (result > 0 && count != result)
        Fail("DeviceGetChamberAnswer counts " + std::to_string(count) + " but answers " + std::to_string(result));
    std::uint16_t word = 0;
    CheckResult("DeviceCheckChamber", DeviceCheckChamber(&word, Byte()));
    CheckResult("DeviceProbeChamber", DeviceProbeChamber(&word));
    CheckResult("DeviceProbe2Chamber", DeviceProbe2Chamber(&word, Byte()));
}

void TScript::SmallReads() {
    std::uint8_t limit = 0, threshold = 0, version = 0;
    CheckResult("DeviceGetPots", DeviceGetPots(&limit, &threshold));
    CheckResult("DeviceGetPcbVersion", DeviceGetPcbVersion(&version));
    // Up to 255 * 17 = 4335 bytes.
    const std::int32_t size = std::int32_t(Byte()) * 17;
    std::vector<std::uint8_t> probe = Exact<std::uint8_t>(size);
    CheckResult("DeviceGetMemProbe", DeviceGetMemProbe(Data(probe), size), size);
}

void TScript::Decay() {
    const std::uint8_t how = Byte();
    const std::int32_t samples = Word() % (MaxSamples + 1);
    // A single decay fixes n at 1 and reads no decay count from the script.
    const std::int32_t n = (how & 1) ? 1 : Byte() % (MaxDecays + 1);
    std::vector<std::int16_t> values = Exact<std::int16_t>(samples * n);
    std::int32_t result = 0;
    if (how & 1)
        result = DeviceGetOneDecay(samples, Data(values));
    else if (how & 2)
        result = DeviceGetNDecayWithoutStatus(samples, Data(values), n);
    else
        result = DeviceGetNDecay(samples, Data(values), n);
    // All three decay exports are reported under one name.
    CheckResult("DeviceGetNDecay", result, samples * n);
    for (std::int32_t i = 0; i < result; ++i)
        if (values[std::size_t(i)] < -2048 || values[std::size_t(i)] > 2047)
            Fail("a decay sample beyond 12 bits: " + std::to_string(values[std::size_t(i)]));
}

// The five record buffers: the record's own size, a smaller size the caller chose, or none.
struct TRecordBuffers {
    std::array<std::vector<std::uint8_t>, 5> Buffers;
    std::array<std::int32_t, 5> Sizes{};

    explicit TRecordBuffers(TScript& Script) {
        static constexpr std::array<std::size_t, 5> sizes{TInstrumentParConfig::Size, TInstrumentParCalibrate::Size,
                                                          TInstrumentParStatistic::Size, TInstrumentParPrivate::Size,
                                                          TInstrumentParBootstat::Size};
        const std::uint8_t choice = Script.Byte();
        for (std::size_t i = 0; i < 5; ++i) {
            // Two bits per buffer, buffer i at bits (i % 4) * 2, so buffer 4 shares buffer 0's
            // bits: 0x06 gives buffer 0 its full size, buffer 1 a size from the next byte, buffers
            // 2 and 3 none, buffer 4 its full size.
            switch ((choice >> (i % 4 * 2)) & 3) {
            case 0: Sizes[i] = 0; break;
            // Clamped, so a chosen size is never above the record's own.
            case 1: Sizes[i] = std::int32_t(std::min<std::size_t>(Script.Byte(), sizes[i])); break;
            default: Sizes[i] = std::int32_t(sizes[i]); break;
            }
            Buffers[i] = Exact<std::uint8_t>(Sizes[i]);
        }
        // Each buffer holds fill, fill + 1 and so on, wrapping at 256.
        const std::uint8_t fill = Script.Byte();
        for (std::vector<std::uint8_t>& buffer : Buffers)
            for (std::size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = std::uint8_t(fill + i);
    }
    void* Buffer(std::size_t I) { return Data(Buffers[I]); }
};

// The ten buffer and size arguments in the order config, calibration, statistics, private, boot
// statistics, the order of the sizes array above.
#define PELLION_RECORD_ARGS(B)                                                                               \
    B.Buffer(0), B.Sizes[0], B.Buffer(1), B.Sizes[1], B.Buffer(2), B.Sizes[2], B.Buffer(3), B.Sizes[3], \
        B.Buffer(4), B.Sizes[4]

void TScript::GetRecords() {
    const bool data = Byte() & 1;
    TRecordBuffers b(*this);
    CheckResult("DeviceGetParameters", data ? DeviceGetParametersFromData(PELLION_RECORD_ARGS(b))
                                            : DeviceGetParameters(PELLION_RECORD_ARGS(b)));
}

void TScript::PutRecords() {
    const bool data = Byte() & 1;
    const std::uint32_t masks[] = {KSLNK_RECORD_ALL, KSLNK_RECORD_CALIBRATION, KSLNK_RECORD_PRIVATE,
                                   KSLNK_RECORD_CONFIG_GUARD, KSLNK_RECORD_BOOTSTAT_GUARD | KSLNK_RECORD_STATISTICS};
    // One of five masks picked by Byte() % 5.
    const std::uint32_t mask = masks[Byte() % std::size(masks)];
    TRecordBuffers b(*this);
    CheckResult("DevicePutParameters", data ? DevicePutParametersIntoData(PELLION_RECORD_ARGS(b), mask)
                                            : DevicePutParameters(PELLION_RECORD_ARGS(b), mask));
}

void TScript::FormatRecords() {
    const std::uint8_t how = Byte();
    TRecordBuffers b(*this);
    std::int32_t result = 0;
    switch (how & 3) {
    case 0: result = DeviceFormatParameterRecords(PELLION_RECORD_ARGS(b)); break;
    case 1: result = DeviceFormatParameterRecordsInData(PELLION_RECORD_ARGS(b)); break;
    case 2: result = DeviceEraseParameterRecords(PELLION_RECORD_ARGS(b)); break;
    default: result = DeviceEraseParameterRecordsInData(PELLION_RECORD_ARGS(b)); break;
    }
    CheckResult("DeviceFormatParameterRecords", result);
}

#undef PELLION_RECORD_ARGS

void TScript::Download() {
    // An odd byte picks the image with a record at 0x2000, whose folder also holds the loader
    // file.
    const std::string& image = (Byte() & 1) ? Files().HighImage : Files().LowImage;
    const std::int32_t result = DeviceDownload(image.c_str());
    CheckResult("DeviceDownload", result);
    if (result == KSLNK_SUCCESS)
        FOpen = false;   // the device re-enumerates
}

void TScript::BootImage() {
    const std::uint32_t guard = (Byte() & 1) ? KSLNK_BOOT_IMAGE_WRITE_GUARD : 0;
    // The boot write may answer a count up to 8191; the guard flag is passed or not by the byte's
    // low bit.
    CheckResult("DeviceWriteBootImage", DeviceWriteBootImage(Files().BootImage.c_str(), guard), 8191);
}

void TScript::Disconnect() {
    CheckResult("DeviceDisconnect", DeviceDisconnect());
    // Cleared whatever the disconnect answered.
    FOpen = false;
}

void TScript::Commands() {
    switch (Byte() & 3) {
    case 0: CheckResult("DeviceAbortDecay", DeviceAbortDecay()); break;
    case 1: CheckResult("DeviceFifoReset", DeviceFifoReset()); break;
    case 2: CheckResult("DeviceTstMeasLgk", DeviceTstMeasLgk()); break;
    default: CheckResult("DeviceTstFstMs", DeviceTstFstMs()); break;
    }
}

void TScript::Settings() {
    switch (Byte() % 9) {
    case 0: CheckResult("DeviceSetMode", DeviceSetMode(Byte())); break;
    case 1: CheckResult("DeviceXtalMode", DeviceXtalMode(Byte() % 5)); break;
    case 2: CheckResult("DeviceSetSmplRatio", DeviceSetSmplRatio(Byte())); break;
    case 3: {
        // Arguments are read into named locals first, since C++ leaves the order of argument
        // evaluation open and the script bytes must be taken in one fixed order.
        const std::uint8_t chamber = Byte(), settling = Byte();
        CheckResult("DeviceSetChmbrByte", DeviceSetChmbrByte(chamber, settling));
        break;
    }
    case 4: {
        const std::uint32_t drive = Word(), mix = Word();
        const std::uint8_t drivePhase = Byte(), mixPhase = Byte(), driveTime = Byte(), delay = Byte();
        // The 16-bit words are shifted up by 8 bits: 0x1234 is passed as 0x123400.
        CheckResult("DeviceSetFrequencys",
                    DeviceSetFrequencys(drive << 8, drivePhase, mix << 8, mixPhase, driveTime, delay));
        break;
    }
    case 5: {
        const std::uint16_t decayGain = Word(), driveGain = Word(), temperature = Word();
        // The relay bit is the only byte read inside the call, after the three words.
        CheckResult("DeviceSetDACsoPRly", DeviceSetDACsoPRly(decayGain, driveGain, temperature, Byte() & 1));
        break;
    }
    case 6: {
        const std::int32_t count = Byte() % 40;
        std::vector<std::uint8_t> bytes = Exact<std::uint8_t>(count);
        for (std::uint8_t& b : bytes)
            b = Byte();
        CheckResult("DeviceChamberIo", DeviceChamberIo(Data(bytes), count, Byte()));
        break;
    }
    case 7: {
        const std::uint8_t current = Byte(), threshold = Byte();
        CheckResult("DeviceSetPots", DeviceSetPots(current, threshold));
        break;
    }
    default: {
        std::vector<std::uint8_t> spi = Exact<std::uint8_t>(8);
        for (std::uint8_t& b : spi)
            b = Byte();
        CheckResult("DeviceSpiOverride", DeviceSpiOverride(spi.data()), 8);
        break;
    }
    }
    // Every settings operation ends by setting the data size, checked as a code only.
    CheckCode("DeviceSetDataSize", DeviceSetDataSize(Word() % (MaxSamples + 1)));
}

void TScript::Trace() {
    std::uint32_t decayTrace = 0;
    // The trace value is read but not checked.
    TraceValue(&decayTrace);
    const std::uint16_t io = Word(), reset = Word();
    CheckCode("DeviceSetTimeouts", DeviceSetTimeouts(io, reset, Byte()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzHome();
    UseLeapClock();
    // The firmware files exist before the first input runs.
    Files();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // The library state is reset before and after each input, and the driver's replies are dropped
    // afterwards, so nothing carries over to the next input.
    kslnk::ResetStateToLoadValues();
    FuzzUsbDriver().Feed(Data, Size);
    TScript script(FuzzUsbDriver().Source());
    while (script.Next()) {
        // Fifteen operations; 14 and any value the switch does not name fall to Trace.
        switch (script.Byte() % 15) {
        case 0: script.Connect(); break;
        case 1: script.Status(); break;
        case 2: script.Temperatures(); break;
        case 3: script.Chamber(); break;
        case 4: script.SmallReads(); break;
        case 5: script.Decay(); break;
        case 6: script.GetRecords(); break;
        case 7: script.PutRecords(); break;
        case 8: script.FormatRecords(); break;
        case 9: script.Download(); break;
        case 10: script.BootImage(); break;
        case 11: script.Disconnect(); break;
        case 12: script.Commands(); break;
        case 13: script.Settings(); break;
        default: script.Trace(); break;
        }
    }
    kslnk::ResetStateToLoadValues();
    FuzzUsbDriver().Feed(nullptr, 0);
    return 0;
}
