/*
 * Holds the program-wide quit flag and one lazily made, non-blocking eventfd that begin() writes
 * to once, so waits on that descriptor wake.
 */
#include "Platform/Cancellation.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Quitting {

namespace {

std::atomic<bool> ending{false};

int wake() {
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

} // namespace

void begin() {
    // exchange lets only the first caller write; later calls return before touching the eventfd.
    if (ending.exchange(true)) return;
    const uint64_t one = 1;
    if (wake() >= 0) (void)!::write(wake(), &one, sizeof one);
}

bool begun() {
    return ending.load(std::memory_order_relaxed);
}

int wakeDescriptor() {
    return wake();
}

void resetForTesting() {
    ending = false;
    uint64_t count = 0;
    // Reading drains the eventfd counter, so the descriptor stops reading as ready.
    if (wake() >= 0) (void)!::read(wake(), &count, sizeof count);
}

} // namespace Quitting
