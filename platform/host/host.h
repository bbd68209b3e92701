// The host command line: builds the emulated machine from host files and
// runs the program on it.
#pragma once

namespace pc {
int HostMain(int argc, char** argv);
}
