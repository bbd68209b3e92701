// The pirkel binary: the program run on the emulated PC the host options build.
#include "platform/host/host.h"
#include "shell/main_program.h"

int main(int argc, char** argv) { return pc::HostMain(argc, argv, PirkelMain); }
