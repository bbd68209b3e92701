// pirkel --undo DIR: puts back every sector a run with --backup DIR saved.
#pragma once
#include <cstdio>
#include <string>

namespace pc {

// Shows what the journal in `dir` will put back, asks for a typed YES on
// `answers`, and restores the saved sectors newest first. Returns the exit
// code: 0 restored or declined, 1 a restoring write failed (the journal is
// kept), 2 a journal that is missing or damaged, or a disk that no longer
// holds what the journal says was written to it (nothing is restored).
int UndoFromJournal(const std::string& dir, std::FILE* answers);

}  // namespace pc
