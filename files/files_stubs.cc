// Placeholder bodies until record files are built.
#include "files/record_file.h"

void DumpPartitionRecord(const std::string&, bool) {}
void RenameDumpFile(const std::string&) {}
void LoadPartitionRecord() {}
bool FileExists(const std::string&) { return false; }
