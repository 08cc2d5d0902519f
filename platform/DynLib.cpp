/*
 * Wraps dlopen, dlsym and dlclose in an owner that closes its handle on destruction unless
 * keepLoaded was called, and maps the library names of the Windows programs onto Linux file names
 * and folders. Moves hand the handle over and null it in the source, so only one object closes it.
 */
#include "platform/DynLib.h"

#include "platform/SpecialFolders.h"

#include <cctype>
#include <dlfcn.h>
#include <filesystem>
#include <utility>

namespace pellion {

DynLib::~DynLib() {
    if (!FKeep)
        close();
}

DynLib::DynLib(DynLib&& Other) noexcept
    : FHandle(std::exchange(Other.FHandle, nullptr)), FKeep(Other.FKeep), FPath(std::move(Other.FPath)),
      FError(std::move(Other.FError)) {}

DynLib& DynLib::operator=(DynLib&& Other) noexcept {
    if (this != &Other) {
        // The handle this object held is dropped first (unless kept), since it is about to be
        // overwritten.
        if (!FKeep)
            close();
        FHandle = std::exchange(Other.FHandle, nullptr);
        FKeep = Other.FKeep;
        FPath = std::move(Other.FPath);
        FError = std::move(Other.FError);
    }
    return *this;
}

bool DynLib::load(const std::string& AbsolutePath) {
    // Any handle held before is closed first, kept or not; path and error always describe this
    // latest attempt.
    close();
    FPath = AbsolutePath;
    FError.clear();
    // A bare or relative name would let dlopen search the library path and the current folder.
    if (AbsolutePath.empty() || AbsolutePath.front() != '/') {
        FError = "Not an absolute library path: \"" + AbsolutePath + "\"";
        return false;
    }
    FHandle = ::dlopen(AbsolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
        const char* why = ::dlerror();
        FError = why ? why : "dlopen failed";
    }
    return FHandle != nullptr;
}

void* DynLib::symbol(const char* Name) const {
    if (!FHandle || !Name)
        return nullptr;
    return ::dlsym(FHandle, Name);
}

void DynLib::close() {
    if (FHandle)
        ::dlclose(FHandle);
    FHandle = nullptr;
}

std::string ProgramLibraryFolder() {
    namespace fs = std::filesystem;
    fs::path exe(GetExePath());
    fs::path folder = exe.parent_path().parent_path() / "lib";
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists; on an error the folder is used
    // as it was built.
    fs::path canonical = fs::weakly_canonical(folder, ec);
    std::string text = (ec ? folder : canonical).string();
    return text.empty() || text.back() == '/' ? text : text + "/";
}

std::string LinuxLibraryFileName(const std::string& WindowsName) {
    std::string name = WindowsName;
    auto endsWith = [&name](const std::string& tail) {
        if (name.size() < tail.size())
            return false;
        for (std::size_t i = 0; i < tail.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(name[name.size() - tail.size() + i])) != tail[i])
                return false;
        return true;
    };
    // The suffix test ignores case: "Toolx64.DLL" drops ".DLL", then "x64", giving "libTool.so"; a
    // name with neither suffix only gets "lib" and ".so" around it.
    if (endsWith(".dll"))
        name.resize(name.size() - 4);
    if (endsWith("x32") || endsWith("x64"))
        name.resize(name.size() - 3);
    return "lib" + name + ".so";
}

} // namespace pellion
