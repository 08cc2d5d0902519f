// PellionPx: the acquisition program.
#include "acquisition/ui/mainpx/UPellionPxApp.h"

int main(int argc, char** argv) {
#ifdef PELLION_TEST_HOOKS
    // A build with PELLION_TEST_HOOKS lets PellionPxMain honour the end-to-end test variables.
    constexpr bool testHooks = true;
#else
    constexpr bool testHooks = false;
#endif
    return pellion::PellionPxMain(argc, argv, testHooks);
}
