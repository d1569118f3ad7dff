#pragma once

#include <functional>

/** Dispatches the message thread's queue (posted calls, timers) on the calling thread until
    done() returns true or timeoutMs passes; true when done() did. For programs without an
    application event loop: the command-line tool and the tests. Call it on the message thread.
*/
bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs);
