// The host entry point.
#include "platform/host.h"

int main(int argc, char** argv) { return pc::HostMain(argc, argv); }
