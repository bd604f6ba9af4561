/*
 * Gives the process one real clock, created on the first call.
 */
#include "core/clock.h"

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}
