#pragma once
// The process's heap as the system sees it.

namespace Platform {

// Hands the heap's free pages back to the system. The allocator keeps the pages a large result
// left behind (a disk map of a few hundred thousand nodes, built by many threads, is freed into as
// many pools); without this the process grows with every new scan although nothing of the old
// result is alive. Blocks allocations of other threads only briefly; call it off the GUI thread.
void returnFreeMemory();

} // namespace Platform
