// Helper program of the fatal-signal tests: installs the note into the file it is given and
// then ends the way it is told, so that the test sees what a real crash leaves.
//   FatalSignalHelper <note file> <segv|abort|overflow|exit>

#include "platform/FatalSignalNote.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {

// Named and not inlined, so that the note's stack shows it.
__attribute__((noinline)) void FatalSignalHelperCrash() {
    // A write to a page nothing may touch: a real fault, not undefined behaviour of the language.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        std::exit(3);
    *static_cast<volatile int*>(page) = 1;
}

volatile int FatalSignalHelperDepthLimit = 1 << 30;  // far beyond any stack

// Each level keeps a live buffer, so the recursion cannot be folded away and eats the stack.
__attribute__((noinline)) int FatalSignalHelperRecurse(int Depth) {
    if (Depth >= FatalSignalHelperDepthLimit)
        return 0;
    volatile char buffer[4096];
    buffer[0] = char(Depth);
    return FatalSignalHelperRecurse(Depth + 1) + buffer[0];
}

} // extern "C"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    pellion::InstallFatalSignalNote(argv[1], "FatalSignalHelper started");
    const std::string how = argv[2];
    if (how == "segv")
        FatalSignalHelperCrash();
    else if (how == "abort")
        std::abort();
    else if (how == "overflow")
        return FatalSignalHelperRecurse(0);
    return 0;
}
