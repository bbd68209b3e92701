// pirkel --undo DIR: puts back every sector a run with --backup DIR saved.
#pragma once
#include <cstdio>
#include <string>

namespace pc {

// Shows what the journal in `dir` will put back, asks for a typed YES on
// `answers`, and restores the saved sectors newest first. Each disk is opened
// as the run that saved it opened it (by its content, or the format and
// backing files it was given; a container through qemu-nbd, an NBD URI by
// connecting to it). Returns the exit code: 0 restored or declined, 1 a
// restoring write failed (the journal is kept), 2 a journal that is missing
// or damaged, a disk that cannot be opened, or one that no longer holds what
// the journal says was written to it (nothing is restored). A disk that needs
// libnbd hands the whole undo on to pirkel-nbd with `argv`.
int UndoFromJournal(const std::string& dir, std::FILE* answers, char** argv);

}  // namespace pc
