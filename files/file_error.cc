// The report of an unexpected DOS file error.
#include "files/file_error.h"

#include <string>

#include "platform/console.h"
#include "platform/machine.h"
#include "shell/main_program.h"

void ReportDosFileError(uint16_t dosError, const char* operation) {
  pc::SetTextAttr(7);
  pc::WriteLn("DOS error " + std::to_string(dosError) + " on " + operation);
  FreeSectorBuffer();
  pc::Terminate(dosError);
}
