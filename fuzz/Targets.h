#pragma once
// The fuzz targets: each feeds one input to a reader of outside data through the function the program
// itself calls. The same table drives the libFuzzer binaries (fuzz/main.cpp) and the replay of the
// checked-in corpora in the ordinary test run.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Fuzz {

using Function = void (*)(const uint8_t* data, size_t size);

struct Target {
    const char* name; // also the corpus folder fuzz/corpus/<name> and the dictionary fuzz/dict/<name>.dict
    Function run;
};

// Every target linked in, in name order.
std::vector<Target> targets();

// Adds a target to the table; used through KALVORO_FUZZ_TARGET.
struct Registration {
    Registration(const char* name, Function run);
};

// A private folder of this process for targets whose reader takes a path, removed at exit. Lives under
// ~/.cache/kalvoro-tests, never /tmp (the removal guard refuses it and a CI clone may sit there).
const QString& scratch();
// Writes `bytes` as the whole file at `path` (made with its parents); aborts when it cannot.
void writeFile(const QString& path, const QByteArray& bytes);
// Empties a folder of scratch (made when missing).
void clearFolder(const QString& path);

// The input cut at every `separator` into at most `parts` pieces (the last keeps the rest).
std::vector<QByteArray> split(const uint8_t* data, size_t size, const QByteArray& separator, int parts);

// A fault the sanitizers would not see on their own: stops the run like a crash, calling
// `onFailure` first when set.
[[noreturn]] void fail(const char* what);
extern void (*onFailure)();

} // namespace Fuzz

#define KALVORO_FUZZ_TARGET(name)                                                                         \
    static void fuzzTarget_##name(const uint8_t* data, size_t size);                                      \
    static const ::Fuzz::Registration fuzzRegistration_##name(#name, &fuzzTarget_##name);                 \
    static void fuzzTarget_##name(const uint8_t* data, size_t size)
