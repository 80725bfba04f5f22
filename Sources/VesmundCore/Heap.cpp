/*
 * Forwards to the platform layer's release of free heap pages.
 */
#include "Heap.h"

#include "Platform/Memory.h"

void returnFreeMemory() {
    Platform::returnFreeMemory();
}
