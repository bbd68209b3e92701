// Operations this version does not carry yet: they say so and write nothing.
#include "ezdrive/not_available.h"

#include "run/run_reports.h"

void BuildPartitions(uint8_t) { ReportOperationUnavailable("B, BEZ and BEZ7"); }
void UpdateEzBootCode(uint8_t) { ReportOperationUnavailable("UEZ and UEZ7"); }
void MakeDriveBootable(uint8_t) { ReportOperationUnavailable("SYS"); }
