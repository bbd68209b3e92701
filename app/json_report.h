// The --json report: the findings of the display run just made, with what the
// machine knows of the disk, as one JSON document.
#pragma once
#include <string>

// The document; `version` names the program as --version does.
std::string JsonReport(const std::string& version);
