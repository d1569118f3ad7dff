#pragma once

namespace testutils::allocations
{
/** Starts counting the calls of the global operator new made on the calling thread. */
void armOnThisThread();

/** Stops counting on the calling thread and returns how many calls were counted since arming. */
long disarmOnThisThread();
} // namespace testutils::allocations
