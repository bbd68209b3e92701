// Saved partition record files: dump, rename, load, and the file test.
#pragma once
#include <string>

// Writes the sector buffer to `name`, keeping the previous file as .BAK.
void DumpPartitionRecord(const std::string& name, bool askRename);
void RenameDumpFile(const std::string& name);
// Loads RecordFileName into a new sector buffer, or ends the run.
void LoadPartitionRecord();
bool FileExists(const std::string& name);
