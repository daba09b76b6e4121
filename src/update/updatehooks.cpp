/*
 * Keeps the single set of hooks that callers share by reference.
 */
#include "updatehooks.h"

UpdateHooks &updateHooks()
{
    // Built on the first call, with every hook empty.
    static UpdateHooks hooks;
    return hooks;
}
