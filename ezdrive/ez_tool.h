// The overlay's own tool, run to rewrite the EZ-Drive boot code.
#pragma once

// Runs "EZ.EXE /MBR" from the current directory and reports the outcome, or
// says how to finish by hand when the tool is not there. Sets EzMbrDone on
// success; a failed start ends the program with exit code 1.
void RunEzMbrRefresh();
