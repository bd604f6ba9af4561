/*
 * Asks the allocator on macOS or glibc to return unused free pages; elsewhere it does nothing.
 */
#include "platform/memory_relief.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__APPLE__)
#include <malloc/malloc.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

void releaseFreeMemory() {
#if defined(__APPLE__)
    malloc_zone_pressure_relief(nullptr, 0);
#elif defined(__GLIBC__)
    malloc_trim(0);
#endif
}
