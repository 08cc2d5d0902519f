#include "acquisition/control/reports/UBugReportArchive.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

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

// A regular file its owner alone may read and write, in the Unix attributes of an entry.
constexpr zip_uint32_t EntryAttributes = zip_uint32_t(S_IFREG | S_IRUSR | S_IWUSR) << 16;

bool NameTaken(zip_t* Archive, const std::string& Name) {
    return zip_name_locate(Archive, Name.c_str(), ZIP_FL_ENC_UTF_8) >= 0;
}

// Name itself, else "name (2).ext", "name (3).ext"... the first that the archive does not hold.
std::string FreeName(zip_t* Archive, const std::string& Name) {
    if (!NameTaken(Archive, Name))
        return Name;
    const std::filesystem::path path(Name);
    const std::string stem = path.stem().string(), extension = path.extension().string();
    for (int n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!NameTaken(Archive, candidate))
            return candidate;
    }
}

void AddEntry(zip_t* Archive, const TArchiveEntry& Entry) {
    const auto fail = [&] { throw EZipArchiveError("Could not add \"" + Entry.Name + "\": " + zip_strerror(Archive)); };
    // The entry's bytes stay with the caller until the archive is closed.
    zip_source_t* source = zip_source_buffer(Archive, Entry.Content.data(), Entry.Content.size(), 0);
    if (!source)
        fail();
    const zip_int64_t existing = zip_name_locate(Archive, Entry.Name.c_str(), ZIP_FL_ENC_UTF_8);
    if (existing >= 0 && Entry.Grows) {
        if (zip_file_replace(Archive, zip_uint64_t(existing), source, 0) < 0) {
            zip_source_free(source);
            fail();
        }
        return;
    }
    const std::string name = FreeName(Archive, Entry.Name);
    if (zip_file_add(Archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        fail();
    }
}

// Names are made free only against the earlier archive: one report naming an entry twice is a fault.
void AddEntries(zip_t* Archive, const std::vector<TArchiveEntry>& Entries) {
    std::set<std::string> names;
    for (const TArchiveEntry& e : Entries)
        if (!names.insert(e.Name).second)
            throw EZipArchiveError("Could not add \"" + e.Name + "\": the name is given twice");
    for (const TArchiveEntry& e : Entries)
        AddEntry(Archive, e);
    const zip_int64_t count = zip_get_num_entries(Archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (zip_file_set_external_attributes(Archive, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, EntryAttributes) < 0)
            throw EZipArchiveError(std::string("Could not mark the archive's entries: ") + zip_strerror(Archive));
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

// An archive over a copy of Earlier (empty: a new one), opened with Flags.
struct TOpenedArchive {
    TSourcePtr Buffer;
    TArchivePtr Archive;
};
TOpenedArchive OpenArchive(const std::string& Earlier, int Flags) {
    TZipError error;
    // The buffer source frees the bytes it was made with once it has written the new archive over
    // them, so it gets a copy of its own (malloc'd: libzip frees it with free).
    void* earlier = nullptr;
    if (!Earlier.empty()) {
        earlier = std::malloc(Earlier.size());
        if (!earlier)
            throw EZipArchiveError("Could not read the earlier archive: out of memory");
        std::memcpy(earlier, Earlier.data(), Earlier.size());
    }
    TSourcePtr buffer(zip_source_buffer_create(earlier, Earlier.size(), 1, &error.Error));
    if (!buffer) {
        std::free(earlier);
        error.Raise("Could not make an archive");
    }
    TArchivePtr archive(zip_open_from_source(buffer.get(), Flags, &error.Error));
    if (!archive)
        error.Raise(Earlier.empty() ? "Could not make an archive" : "Could not read the earlier archive");
    zip_source_keep(buffer.get());  // the archive's close gives up its reference; ours reads the result
    return {std::move(buffer), std::move(archive)};
}

// Earlier's entries (none when it is empty) and Entries, into a new archive's bytes.
std::string BuildArchive(const std::string& Earlier, const std::vector<TArchiveEntry>& Entries) {
    if (Entries.empty())
        throw EZipArchiveError("An archive needs at least one entry");  // libzip writes nothing for none
    TOpenedArchive opened = OpenArchive(Earlier, Earlier.empty() ? ZIP_CREATE | ZIP_TRUNCATE : ZIP_CHECKCONS);
    AddEntries(opened.Archive.get(), Entries);
    if (zip_close(opened.Archive.get()) != 0)
        throw EZipArchiveError(std::string("Could not make an archive: ") + zip_strerror(opened.Archive.get()));
    (void)opened.Archive.release();  // closed: nothing left to discard
    return ReadAll(opened.Buffer.get());
}

} // namespace

std::string MakeZipArchive(const std::vector<TArchiveEntry>& Entries) { return BuildArchive({}, Entries); }

std::string AddToZipArchive(const std::string& Earlier, const std::vector<TArchiveEntry>& Entries) {
    if (Earlier.empty())
        throw EZipArchiveError("Could not read the earlier archive: it is empty");
    return BuildArchive(Earlier, Entries);
}

std::string FreeEntryName(const std::string& Earlier, const std::string& Name) {
    if (Earlier.empty())
        throw EZipArchiveError("Could not read the earlier archive: it is empty");
    return FreeName(OpenArchive(Earlier, ZIP_CHECKCONS | ZIP_RDONLY).Archive.get(), Name);
}

} // namespace pellion
