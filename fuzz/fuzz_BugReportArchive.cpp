// Reads the input as the crash-report archive an earlier report left, and adds a report to it.
// Whatever the bytes, adding either refuses them (the caller then keeps them and starts a new
// archive) or gives an archive that holds the new report and marks every entry for its owner.

#include "fuzz/FuzzSupport.h"

#include "acquisition/control/reports/UBugReportArchive.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

struct TArchiveClose {
    void operator()(zip_t* Archive) const { zip_discard(Archive); }
};

void CheckResult(const std::string& Bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(Bytes.data(), Bytes.size(), 0, &error);
    if (!source)
        Fail("the result cannot be read back");
    std::unique_ptr<zip_t, TArchiveClose> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        Fail("the result is not an archive");
    }
    if (zip_name_locate(archive.get(), "r.mbr", 0) < 0)
        Fail("the new report is not in the result");
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), zip_uint64_t(i), 0, &system, &attributes) != 0 ||
            system != ZIP_OPSYS_UNIX || ((attributes >> 16) & 0777) != 0600)
            Fail("an entry of the result is not the owner's alone");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string earlier(reinterpret_cast<const char*>(Data), Size);
    std::string bytes;
    try {
        bytes = AddToZipArchive(earlier, {{"r.mbr", "report", true}, {"screenshot.png", "png"}});
    } catch (const EZipArchiveError&) {
        return 0;
    }
    CheckResult(bytes);
    return 0;
}
