/*
 * Checks the link library's exported C functions from two sides. The TLinkTest tests call exports
 * in-process against a simulated device: DeviceExports pairs each device export with a closure
 * that calls it with fixed arguments, so one test can drive them all before DeviceConnect, and
 * other tests cover exports that only keep state. The ShippedLibrary tests look at the built
 * shared library on disk instead. They run nm and readelf through ToolLines and load the library
 * with dlopen to compare its symbols with ExportNames, limit what it needs, and show it has no
 * simulated device. ExportNames is the list both sides are held to.
 */
#include "instrument_link/tests/LinkTestFixture.h"
#include "testing/ChildProgram.h"
#include "testing/TestPaths.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <dlfcn.h>

using namespace pellion::kslnk;
using namespace pellion::kslnk::testing;

namespace {

// One row of the export table: Name goes to SCOPED_TRACE so a failing row names its export, and
// Call runs the export and hands back its int32 result.
struct TExportCase {
    const char* Name;
    std::function<std::int32_t()> Call;
};

// The buffers and out-values are function statics, so the capture-free lambdas can reach them and
// they live beyond each call of this function; 1024 bytes is more than the largest length passed
// below (124). The table has 37 rows.
std::vector<TExportCase> DeviceExports() {
    static std::uint8_t bytes[1024];
    static std::int16_t samples[1024];
    static std::int32_t a, b;
    static std::uint16_t w;
    static std::uint8_t c1, c2;
    static char t1[258], t2[258], t3[258];
    return {
        {"DeviceDisconnect", [] { return DeviceDisconnect(); }},
        {"DeviceGetInfo", [] { return DeviceGetInfo(bytes, bytes, t1, t2, t3); }},
        {"DeviceDownload", [] { return DeviceDownload(""); }},
        {"DeviceWriteBootImage", [] { return DeviceWriteBootImage("", 0); }},
        {"DeviceStatus", [] { return DeviceStatus(bytes, 64); }},
        {"DeviceSetMode", [] { return DeviceSetMode(1); }},
        {"DeviceXtalMode", [] { return DeviceXtalMode(1); }},
        {"DeviceSetSmplRatio", [] { return DeviceSetSmplRatio(3); }},
        {"DeviceSetChmbrByte", [] { return DeviceSetChmbrByte(1, 2); }},
        {"DeviceChamberIo", [] { return DeviceChamberIo(bytes, 4, 0); }},
        {"DeviceGetChamberAnswer", [] { return DeviceGetChamberAnswer(bytes, &a); }},
        {"DeviceGetTemps", [] { return DeviceGetTemps(&a, &b); }},
        {"DeviceCheckChamber", [] { return DeviceCheckChamber(&w, 1); }},
        {"DeviceProbeChamber", [] { return DeviceProbeChamber(&w); }},
        {"DeviceProbe2Chamber", [] { return DeviceProbe2Chamber(&w, 1); }},
        {"DeviceSetFrequencys", [] { return DeviceSetFrequencys(1, 2, 3, 4, 100, 2); }},
        {"DeviceSetDACsoPRly", [] { return DeviceSetDACsoPRly(1, 2, 3, 4); }},
        {"DeviceSetPots", [] { return DeviceSetPots(1, 2); }},
        {"DeviceGetPots", [] { return DeviceGetPots(&c1, &c2); }},
        {"DeviceGetPcbVersion", [] { return DeviceGetPcbVersion(&c1); }},
        {"DeviceGetMemProbe", [] { return DeviceGetMemProbe(bytes, 8); }},
        {"DeviceSpiOverride", [] { return DeviceSpiOverride(bytes); }},
        {"DeviceTstFstMs", [] { return DeviceTstFstMs(); }},
        {"DeviceTstMeasLgk", [] { return DeviceTstMeasLgk(); }},
        {"DeviceFifoReset", [] { return DeviceFifoReset(); }},
        {"DeviceGetNDecay", [] { return DeviceGetNDecay(16, samples, 2); }},
        {"DeviceGetNDecayWithoutStatus", [] { return DeviceGetNDecayWithoutStatus(16, samples, 2); }},
        {"DeviceGetOneDecay", [] { return DeviceGetOneDecay(16, samples); }},
        {"DeviceAbortDecay", [] { return DeviceAbortDecay(); }},
        {"DeviceGetParameters", [] { return DeviceGetParameters(bytes, 62, bytes, 124, bytes, 92, bytes, 0, bytes, 14); }},
        {"DeviceGetParametersFromData", [] { return DeviceGetParametersFromData(bytes, 62, bytes, 124, bytes, 92, bytes, 0, bytes, 14); }},
        {"DevicePutParameters", [] { return DevicePutParameters(bytes, 62, bytes, 124, bytes, 92, bytes, 0, bytes, 14, 2); }},
        {"DevicePutParametersIntoData", [] { return DevicePutParametersIntoData(bytes, 62, bytes, 124, bytes, 92, bytes, 0, bytes, 14, 2); }},
        {"DeviceFormatParameterRecords", [] { return DeviceFormatParameterRecords(bytes, 62, bytes, 124, bytes, 92, bytes, 0, bytes, 14); }},
        {"DeviceFormatParameterRecordsInData", [] { return DeviceFormatParameterRecordsInData(bytes, 62, bytes, 124, bytes, 92, bytes, 0, bytes, 14); }},
        {"DeviceEraseParameterRecords", [] { return DeviceEraseParameterRecords(bytes, 62, bytes, 124, bytes, 92, bytes, 0, bytes, 14); }},
        {"DeviceEraseParameterRecordsInData", [] { return DeviceEraseParameterRecordsInData(bytes, 62, bytes, 124, bytes, 92, bytes, 0, bytes, 14); }},
    };
}

// Every export name of the library, the contract of the program's binding.
const std::set<std::string>& ExportNames() {
    // Built once; a std::set makes the comparison with nm output ignore order and collapse
    // repeated names. It holds 46 names.
    static const std::set<std::string> names = {
        "DeviceConnect", "DeviceDisconnect", "DeviceStatus", "SetOwner", "DeviceSetMode", "DeviceDownload",
        "DeviceXtalMode", "DeviceTstFstMs", "DeviceSetDataSize", "DeviceSetSmplRatio", "DeviceSetChmbrByte",
        "DeviceGetTemps", "DeviceCheckChamber", "DeviceSetFrequencys", "DeviceSetDACsoPRly", "DeviceFifoReset",
        "DeviceTstMeasLgk", "DeviceGetOneDecay", "SetDebugLevel", "DeviceGetNDecay", "DeviceGetInfo",
        "DeviceReadStatus", "DeviceAbortDecay", "DeviceGetParameters", "DevicePutParameters",
        "DeviceFormatParameterRecords", "DeviceWriteBootImage", "DeviceSetTimeouts", "TraceValue",
        "DeviceProbeChamber", "DeviceSetPots", "DeviceGetPots", "DeviceGetPcbVersion", "DeviceGetMemProbe",
        "DeviceGetV2Temps", "DeviceSpiOverride", "DeviceEraseParameterRecords", "DeviceChamberIo",
        "DeviceGetChamberAnswer", "DeviceProbe2Chamber", "DeviceGetV3Temps", "DeviceGetNDecayWithoutStatus",
        "DeviceGetParametersFromData", "DevicePutParametersIntoData", "DeviceFormatParameterRecordsInData",
        "DeviceEraseParameterRecordsInData"};
    return names;
}

// The lines a tool printed about the shipped library, its path one argument whatever folder
// the tree lies in (spaces, quotes, parentheses).
std::vector<std::string> ToolLines(const char* Tool, std::vector<std::string> Options) {
    Options.push_back(::pellion::testing::TestPath("ShippedLibrary"));
    std::string output;
    const int status = ::pellion::testing::RunChildProgram(Tool, Options, output);
    // A failed exit is reported but does not stop the caller, so the lines are still parsed and
    // later checks can report as well; a child ended by a signal fails WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Tool << " ended with status " << status;
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        // A trailing carriage return is dropped so a name read from CRLF output still compares
        // equal to the plain names in ExportNames.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

} // namespace

class ExportTable : public TLinkTest {};

// With the device attached but not connected, every device export must return 0 and reach no USB
// request; the loop keeps going after a failure, and the trace names the export that failed.
TEST_F(ExportTable, EveryDeviceExportAnswersZeroBeforeConnect) {
    auto device = Attach();   // present, but nobody connected to it
    for (const TExportCase& c : DeviceExports()) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Call(), 0);
    }
    // The sum of three simulated request kinds must stay zero: none of the 37 calls may touch the
    // bus without an open device.
    EXPECT_EQ(device->CallCount(ioVendorOrClassRequest) + device->CallCount(ioBulkRead) +
                  device->CallCount(ioReset),
              0);
    // Only the counts are compared: 37 + 9 = 46. The nine names outside the table are
    // DeviceConnect and the eight state exports in the next test, so a new export adds to
    // ExportNames and needs a table row or a change to this count.
    EXPECT_EQ(DeviceExports().size() + 9, ExportNames().size());   // the table misses only the nine below
}

TEST_F(ExportTable, StateExportsWorkWithoutADevice) {
    // With no device, the setter still returns 1 and its value shows up in State().
    EXPECT_EQ(DeviceSetDataSize(2048), 1);
    EXPECT_EQ(State().DataSize, 2048);
    EXPECT_EQ(DeviceSetTimeouts(1000, 500, 20), 1);
    EXPECT_EQ(State().IoTimeout, 1000u);
    EXPECT_EQ(State().ResetTimeout, 500u);
    EXPECT_EQ(State().KillWait, 20u);
    EXPECT_EQ(SetDebugLevel(3), 1);
    EXPECT_EQ(SetOwner(nullptr), 1);

    // Every slot is preset to -1, so the check on t[3] proves that DeviceGetV3Temps really wrote 0
    // to its fourth out-value.
    std::int32_t t[4] = {-1, -1, -1, -1};
    EXPECT_EQ(DeviceGetV2Temps(&t[0], &t[1], &t[2]), 1);
    EXPECT_EQ(DeviceGetV3Temps(&t[0], &t[1], &t[2], &t[3]), 1);
    EXPECT_EQ(t[3], 0);

    std::uint8_t status[100];
    std::fill(std::begin(status), std::end(status), 0xCC);
    // DeviceReadStatus copies at most one 64-byte block and returns the number of bytes copied. A
    // 100-byte buffer gets 64 and keeps the 0xCC fill from byte 64 on, and a 10-byte buffer gets
    // 10.
    EXPECT_EQ(DeviceReadStatus(status, 100), 64);
    EXPECT_EQ(status[63], 0);
    EXPECT_EQ(status[64], 0xCC);   // nothing beyond the 64-byte block
    EXPECT_EQ(DeviceReadStatus(status, 10), 10);

    // The all-ones preset shows that TraceValue wrote the zero; it does not just leave the value
    // alone.
    std::uint32_t decayTrace = 0xFFFFFFFF;
    EXPECT_EQ(TraceValue(&decayTrace), 0);
    EXPECT_EQ(decayTrace, 0u);
}

TEST_F(ExportTable, SampleRatioAndAbortFlagAreKeptWithoutADevice) {
    // Both calls return 0 without a device, yet the sampling ratio and the abort flag are still
    // stored in State().
    EXPECT_EQ(DeviceSetSmplRatio(7), 0);
    EXPECT_EQ(State().SampleRatio, 7);
    EXPECT_EQ(DeviceAbortDecay(), 0);
    EXPECT_TRUE(State().AbortFlag);
}

TEST_F(ExportTable, CrystalTypeOutsideOneToThreeSendsNothing) {
    auto device = Attach();
    ASSERT_EQ(DeviceConnect("KSUSB-0"), 1);
    // The vendor-request count is taken after the connect, so the requests the connect made are
    // not counted; the count must not change for crystal types 4 and 0.
    const int before = device->CallCount(ioVendorOrClassRequest);
    EXPECT_EQ(DeviceXtalMode(4), 0);
    EXPECT_EQ(DeviceXtalMode(0), 0);
    EXPECT_EQ(device->CallCount(ioVendorOrClassRequest), before);
}

TEST(ShippedLibrary, ExportsExactlyItsCFunctions) {
    // With --format=posix, each nm line starts with the symbol name and then a space. A versioned
    // name such as "DeviceConnect@KSLNK01" is cut at the '@' to "DeviceConnect".
    std::vector<std::string> lines = ToolLines("nm", {"-D", "--defined-only", "--format=posix"});
    ASSERT_FALSE(lines.empty()) << "nm gave nothing for " << ::pellion::testing::TestPath("ShippedLibrary");
    std::set<std::string> exported;
    for (const std::string& line : lines) {
        std::string name = line.substr(0, line.find(' '));
        name = name.substr(0, name.find('@'));   // the version tag of a versioned symbol
        if (name != "KSLNK01")                     // the version node itself
            exported.insert(name);
    }
    // Exact set equality: an extra export fails this test just as a missing one does.
    EXPECT_EQ(exported, ExportNames());
}

TEST(ShippedLibrary, NeedsNothingButTheSystemAndLibusb) {
    std::vector<std::string> lines = ToolLines("readelf", {"-d"});
    int needed = 0;
    bool libusb = false;
    for (const std::string& line : lines) {
        const auto open = line.find("Shared library: [");
        if (open == std::string::npos)
            continue;
        ++needed;
        // 17 is the length of "Shared library: [", so the name runs from just after the bracket up
        // to the first ']'.
        const std::string name = line.substr(open + 17, line.find(']') - open - 17);
        SCOPED_TRACE(name);
        // rfind(A, 0) == 0 is a prefix test, so a versioned soname such as "libc.so.6" matches
        // "libc.so"; the sanitizer runtimes are allowed so instrumented builds pass.
        libusb = libusb || name.rfind("libusb-1.0.so", 0) == 0;
        static const char* const allowed[] = {"libusb-1.0.so", "libstdc++.so", "libm.so", "libgcc_s.so",
                                              "libc.so", "libasan.so", "libubsan.so", "libtsan.so"};
        EXPECT_TRUE(std::any_of(std::begin(allowed), std::end(allowed),
                                [&](const char* A) { return name.rfind(A, 0) == 0; }));
    }
    // Without this check, output with no NEEDED lines would pass the loop vacuously.
    EXPECT_GT(needed, 0);
    EXPECT_TRUE(libusb);
}

TEST(ShippedLibrary, LoadsAndHasNoSimulatedDevice) {
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here. The
    // unique_ptr calls dlclose on every exit, including an early return from an ASSERT.
    std::unique_ptr<void, int (*)(void*)> library(dlopen(::pellion::testing::TestPath("ShippedLibrary"), RTLD_NOW | RTLD_LOCAL), dlclose);
    ASSERT_TRUE(library) << dlerror();
    auto connect = reinterpret_cast<decltype(&DeviceConnect)>(dlsym(library.get(), "DeviceConnect"));
    ASSERT_NE(connect, nullptr);
    // A name that does not parse as a device must make the shipped DeviceConnect return 0.
    EXPECT_EQ(connect("not a device name"), 0);
    // The test variant carries the simulated device; the shipped one must not.
    const std::vector<std::string> symbols = ToolLines("nm", {"-C"});
    ASSERT_FALSE(symbols.empty());
    for (const std::string& symbol : symbols)
        EXPECT_EQ(symbol.find("Simulated"), std::string::npos) << symbol;
}
