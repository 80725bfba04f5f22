/*
 * Backs the test points declared in the header: each setter stores a callable, and each point
 * calls it only when one is set, so untested runs do nothing there. The quick-key switch is a
 * separate atomic flag.
 */
#include "DuplicateFinderTesting.h"

#include <atomic>

namespace DupScan {

namespace {
// A test's hook: nothing set, nothing runs.
template <typename... Args> struct TestHook {
    // Empty until a setter moves a function in; setting an empty function turns the point off
    // again.
    std::function<void(Args...)> hook;
    void operator()(Args... args) const {
        if (hook) hook(args...);
    }
};
TestHook<> collectedHook, comparedHook, firstStepHook;
TestHook<qint64> sideBySideHook, partedHook;
// Atomic, so any thread may read it; the relaxed load orders nothing else, as the flag guards no
// other data.
std::atomic<bool> collidingKeys{false};
} // namespace

void setCollectedHook(std::function<void()> hook) {
    collectedHook.hook = std::move(hook);
}

void collected() {
    collectedHook();
}

void setComparedHook(std::function<void()> hook) {
    comparedHook.hook = std::move(hook);
}

void compared() {
    comparedHook();
}

void setFirstStepHook(std::function<void()> hook) {
    firstStepHook.hook = std::move(hook);
}

void firstStepDone() {
    firstStepHook();
}

void setSideBySideHook(std::function<void(qint64)> hook) {
    sideBySideHook.hook = std::move(hook);
}

void sideBySidePiece(qint64 at) {
    sideBySideHook(at);
}

void setPartedHook(std::function<void(qint64)> hook) {
    partedHook.hook = std::move(hook);
}

void partedSideBySide(qint64 at) {
    partedHook(at);
}

void setQuickKeysCollide(bool collide) {
    collidingKeys = collide;
}

bool quickKeysCollide() {
    return collidingKeys.load(std::memory_order_relaxed);
}

} // namespace DupScan
