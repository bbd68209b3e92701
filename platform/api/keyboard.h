// The program's keyboard, read through the BIOS keyboard buffer.
#pragma once

namespace pc {

bool KeyPressed();
char ReadKey();  // an extended key gives 0, then its scan code on the next call
void ReadLn();   // reads and echoes a line ended by Enter; the text is discarded

}  // namespace pc
