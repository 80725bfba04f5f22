#pragma once
// Stopping work: one piece of it (a section's stop button, a sign-in the user gives up) or all of it at
// once when the program ends. Every scan, search, network transfer and command the engine runs asks here,
// so the quit handler stops everything through one call and the program never waits with no window.
#include <atomic>

// The program's end, known in one place.
namespace Quitting {
// Trips it (once is enough; later calls change nothing): from then on every Cancellation reads as
// cancelled, transfers end, commands and tools are stopped together with what they started, and none
// starts any more.
void begin();
bool begun();
// A descriptor that turns readable once begun, for waits in poll().
int wakeDescriptor();
// Tests only: work may run again.
void resetForTesting();
} // namespace Quitting

// A request to stop one piece of work, made by its owner or by the program's end.
class Cancellation {
  public:
    Cancellation() = default;
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    bool isCancelled() const { return cancelled_.load(std::memory_order_relaxed) || Quitting::begun(); }
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }

  private:
    // Without a lock: every walk thread asks for it once a folder.
    std::atomic<bool> cancelled_{false};
};
