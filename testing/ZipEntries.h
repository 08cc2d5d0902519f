#pragma once
// Test helper: what a zip archive holds, read back with libzip (workbooks, report archives).
// The test program links libzip.

#include <zip.h>

#include <string>
#include <vector>

namespace pellion::testing {

// The content of Entry in the archive FileName; "<no archive>", "<no entry>" or "<short read>"
// when it cannot be had.
inline std::string ZipEntry(const std::string& FileName, const char* Entry) {
    int err = 0;
    zip_t* archive = zip_open(FileName.c_str(), ZIP_RDONLY, &err);
    if (!archive)
        return "<no archive>";
    std::string content = "<no entry>";
    zip_stat_t st;
    if (zip_stat(archive, Entry, 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen(archive, Entry, 0)) {
            content.assign(std::size_t(st.size), '\0');
            if (zip_fread(f, content.data(), st.size) != zip_int64_t(st.size))
                content = "<short read>";
            zip_fclose(f);
        }
    }
    zip_close(archive);
    return content;
}

// The entries' names in archive order; one "<no archive>" when it cannot be opened.
inline std::vector<std::string> ZipEntryNames(const std::string& FileName) {
    int err = 0;
    zip_t* archive = zip_open(FileName.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!archive)
        return {"<no archive>"};
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        names.emplace_back(zip_get_name(archive, zip_uint64_t(i), 0));
    zip_close(archive);
    return names;
}

} // namespace pellion::testing
