#pragma once
// Run-time libraries (what LoadLibrary, GetProcAddress and FreeLibrary were): dlopen by
// absolute path only, so a library is never picked up from the current folder or from the
// search path, and symbol lookup by name. One owner per loaded handle.
// Thread-safe as dlopen is; one DynLib object is used by one thread at a time.

#include <string>

namespace pellion {

class DynLib {
public:
    DynLib() = default;
    ~DynLib();
    DynLib(DynLib&& Other) noexcept;
    DynLib& operator=(DynLib&& Other) noexcept;
    DynLib(const DynLib&) = delete;
    DynLib& operator=(const DynLib&) = delete;

    // Loads the library at AbsolutePath with all its symbols resolved now. False (and
    // error() tells why) for a relative path, a missing file or a file that is no library.
    bool load(const std::string& AbsolutePath);
    bool loaded() const { return FHandle != nullptr; }
    const std::string& path() const { return FPath; }
    const std::string& error() const { return FError; }

    // The address of the exported symbol, or null when the library lacks it (or none is loaded).
    void* symbol(const char* Name) const;
    template <typename Fn>
    Fn* function(const char* Name) const {
        return reinterpret_cast<Fn*>(symbol(Name));
    }

    // Unloads now; nothing happens when none is loaded.
    void close();
    // The library stays mapped for the rest of the process: threads it started may still run
    // when our objects go at exit.
    void keepLoaded() { FKeep = true; }

private:
    void* FHandle = nullptr;
    bool FKeep = false;
    std::string FPath;
    std::string FError;
};

// The folder of the program's own run-time libraries, with a trailing "/": "lib" beside the
// folder of the running executable (<prefix>/bin/Program finds <prefix>/lib/).
std::string ProgramLibraryFolder();

// The Linux file name of a library the Windows programs named: "kslnk01" -> "libkslnk01.so",
// "ESI-USB-APIx32.dll" -> "libESI-USB-API.so" (the bitness suffix goes, Linux builds one).
std::string LinuxLibraryFileName(const std::string& WindowsName);

} // namespace pellion
