// Sampliq: automated liquid-handling programs without the acquisition program.
#include "fluidics_apps/sampliq/SampliqApp.h"

int main(int argc, char** argv) { return pellion::SampliqMain(argc, argv); }
