#pragma once
// Test fixture: the service folder (UGlobals.h) is a fresh folder of this test's user for the
// life of the object, with the administrator's rules applied to that user, so that tests put the
// service password's hash or the unlock marker where the program takes them from.

#include "acquisition/core/UGlobals.h"
#include "testing/TempHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace pellion::testing {

class TTestServiceFolder {
public:
    TTestServiceFolder() : FPrevious(SetServiceFolder({FFolder.Root() + "/", ::getuid()})) {
        ::chmod(FFolder.Root().c_str(), 0755);
    }
    ~TTestServiceFolder() { SetServiceFolder(FPrevious); }
    TTestServiceFolder(const TTestServiceFolder&) = delete;
    TTestServiceFolder& operator=(const TTestServiceFolder&) = delete;

    std::string Path(const std::string& Name) const { return FFolder.Path(Name); }
    // Name with Text, mode Mode whatever the umask.
    void Write(const std::string& Name, const std::string& Text, mode_t Mode = 0644) const {
        std::ofstream(Path(Name)) << Text;
        ::chmod(Path(Name).c_str(), Mode);
    }
    void Remove(const std::string& Name) const { ::unlink(Path(Name).c_str()); }

private:
    TTempFolder FFolder;
    TServiceFolder FPrevious;
};

} // namespace pellion::testing
