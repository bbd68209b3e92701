// The report of an unexpected DOS file error.
#include "files/file_error.h"

#include <string>

#include "platform/api/program.h"
#include "platform/api/screen.h"
#include "run/run_state.h"

void ReportDosFileError(uint16_t dosError, const char* operation) {
  pc::SetTextAttr(7);
  pc::WriteLn("DOS error " + std::to_string(dosError) + " on " + operation);
  FreeSectorBuffer();
  pc::Terminate(dosError);
}
