// The libFuzzer entry of one target, chosen when the binary is built (fuzz_<name>).
#include "Targets.h"

#include <QCoreApplication>
#include <cstdlib>
#include <cstring>

namespace {
Fuzz::Function chosen = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    for (const Fuzz::Target& t : Fuzz::targets())
        if (std::strcmp(t.name, KALVORO_FUZZ_NAME) == 0) chosen = t.run;
    if (!chosen) Fuzz::fail("no such target");
    // One empty input before the clock runs: a target's one-time setup (its scratch folder, a derived
    // key) is not charged to the first input's 2 s, which every process of a forked run pays anew.
    static const uint8_t none = 0;
    chosen(&none, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    chosen(data, size);
    return 0;
}
