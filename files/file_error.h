// The report of a DOS file request that failed where no message of its own
// is given: one line with the DOS error number, which ends the run as its
// exit code.
#pragma once
#include <cstdint>

[[noreturn]] void ReportDosFileError(uint16_t dosError, const char* operation);
