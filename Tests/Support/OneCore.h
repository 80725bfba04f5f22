#pragma once
// Pins the process to the first core it may run on, for code that sizes its threads from the
// cores it is allowed; gives the old set back when it goes.
#include <sched.h>

class PinnedToOneCore {
  public:
    PinnedToOneCore() {
        CPU_ZERO(&saved_);
        if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        int first = 0;
        while (!CPU_ISSET(first, &saved_))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~PinnedToOneCore() {
        if (pinned_) ::sched_setaffinity(0, sizeof saved_, &saved_);
    }
    PinnedToOneCore(const PinnedToOneCore&) = delete;
    PinnedToOneCore& operator=(const PinnedToOneCore&) = delete;

    bool pinned() const { return pinned_; }
    // The cores the process may run on, read from the kernel.
    static int allowedCores() {
        cpu_set_t set;
        CPU_ZERO(&set);
        return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    }

  private:
    cpu_set_t saved_;
    bool pinned_ = false;
};
