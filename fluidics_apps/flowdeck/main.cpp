// Flowdeck: the manual pump controller.
#include "fluidics_apps/flowdeck/FlowdeckApp.h"

int main(int argc, char** argv) { return pellion::FlowdeckMain(argc, argv); }
