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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    chosen(data, size);
    return 0;
}
