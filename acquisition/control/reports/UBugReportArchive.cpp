#include "acquisition/control/reports/UBugReportArchive.h"

#include <zip.h>

#include <memory>

namespace pellion {

namespace {

struct TZipError {
    TZipError() { zip_error_init(&Error); }
    ~TZipError() { zip_error_fini(&Error); }
    TZipError(const TZipError&) = delete;
    TZipError& operator=(const TZipError&) = delete;
    [[noreturn]] void Raise(const char* What) {
        throw EZipArchiveError(std::string(What) + ": " + zip_error_strerror(&Error));
    }
    zip_error_t Error;
};

struct TSourceFree {
    void operator()(zip_source_t* Source) const { zip_source_free(Source); }
};
struct TArchiveDiscard {
    void operator()(zip_t* Archive) const { zip_discard(Archive); }
};
using TSourcePtr = std::unique_ptr<zip_source_t, TSourceFree>;
using TArchivePtr = std::unique_ptr<zip_t, TArchiveDiscard>;

void AddEntries(zip_t* Archive, const std::vector<TArchiveEntry>& Entries) {
    for (const TArchiveEntry& e : Entries) {
        // The entries' bytes stay with the caller until the archive is closed below.
        zip_source_t* source = zip_source_buffer(Archive, e.Content.data(), e.Content.size(), 0);
        if (!source)
            throw EZipArchiveError("Could not add \"" + e.Name + "\": " + zip_strerror(Archive));
        if (zip_file_add(Archive, e.Name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            throw EZipArchiveError("Could not add \"" + e.Name + "\": " + zip_strerror(Archive));
        }
    }
}

std::string ReadAll(zip_source_t* Source) {
    zip_stat_t st;
    if (zip_source_stat(Source, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(Source) != 0)
        throw EZipArchiveError("Could not read the archive made");
    std::string bytes(std::size_t(st.size), '\0');
    const zip_int64_t n = zip_source_read(Source, bytes.data(), st.size);
    zip_source_close(Source);
    if (n != zip_int64_t(st.size))
        throw EZipArchiveError("Could not read the archive made");
    return bytes;
}

} // namespace

std::string MakeZipArchive(const std::vector<TArchiveEntry>& Entries) {
    if (Entries.empty())
        throw EZipArchiveError("An archive needs at least one entry");  // libzip writes nothing for none
    TZipError error;
    TSourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error.Error));
    if (!buffer)
        error.Raise("Could not make an archive");
    TArchivePtr archive(zip_open_from_source(buffer.get(), ZIP_CREATE | ZIP_TRUNCATE, &error.Error));
    if (!archive)
        error.Raise("Could not make an archive");
    zip_source_keep(buffer.get());  // the archive's close gives up its reference; ours reads the result
    AddEntries(archive.get(), Entries);
    if (zip_close(archive.get()) != 0)
        throw EZipArchiveError(std::string("Could not make an archive: ") + zip_strerror(archive.get()));
    (void)archive.release();  // closed: nothing left to discard
    return ReadAll(buffer.get());
}

} // namespace pellion
