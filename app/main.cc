// The pirkel binary: the program run on the emulated PC the host options build.
#include "app/json_report.h"
#include "platform/host/host.h"
#include "report/findings.h"
#include "shell/main_program.h"

int main(int argc, char** argv) {
  const pc::FindingsReport json{[] { SetFindingsReport(true); }, JsonReport};
  return pc::HostMain(argc, argv, PirkelMain, &json);
}
