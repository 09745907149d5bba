/* A library the candidate preloads (LD_PRELOAD) into every program they
 * start: it marks each process it is loaded into. */
#include "MarkOnLoad.h"

__attribute__((constructor)) static void markPreloaded(void)
{
    leaveMarkBeside((const void*)&markPreloaded);
}
