// PellionPx: the acquisition program.
#include "acquisition/ui/mainpx/UPellionPxApp.h"

#include "common/UProgramVersionOption.h"

#include <iostream>

int main(int argc, char** argv) {
    if (pellion::PrintVersionIfAsked(argc, argv, "PellionPx", std::cout))
        return 0;
#ifdef PELLION_TEST_HOOKS
    constexpr bool testHooks = true;
#else
    constexpr bool testHooks = false;
#endif
    return pellion::PellionPxMain(argc, argv, testHooks);
}
