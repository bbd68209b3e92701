// Operations this version does not carry yet: they say so and write nothing.
#include "ezdrive/not_available.h"

#include "run/run_reports.h"

void MakeDriveBootable(uint8_t) { ReportOperationUnavailable("SYS"); }
