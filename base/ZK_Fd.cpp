#include "base/ZK_Fd.h"

#include <unistd.h>

void ZK_Fd::reset(int next) {
    if (fd >= 0) (void)::close(fd);  // nothing useful to do if close reports an error
    fd = next;
}
