// Host options and machine set-up (temporary minimal form).
#include "platform/host.h"

namespace pc {
int HostMain(int, char**) { return 0; }
}
