#pragma once
// The process's heap, handed back after a large result is dropped.

// Hands the heap's free pages back to the system (see Platform::returnFreeMemory); call it off the
// GUI thread.
void returnFreeMemory();
