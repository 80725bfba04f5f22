#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Platform {

// A short span of one file to read: `length` bytes at `from` of `name` in the open folder `folder`
// (or a path, with AT_FDCWD). With `toEnd` the file must end right after them; `into` then holds
// length + 1 bytes, since one byte more is asked for to hear the end.
struct SpanRead {
    int folder = -1;
    const char* name = nullptr;
    int64_t from = 0;
    uint32_t length = 0;
    bool toEnd = false;
    unsigned char* into = nullptr;
    // Exactly those bytes came from a regular file (which ended there, with toEnd); otherwise `into`
    // holds nothing of use.
    bool ok = false;
};

// Reads short spans of many files, each opened by name without following a link as its last
// component and without waiting (a FIFO or a terminal never blocks), then closed. A file swapped for
// a FIFO, a device, a link or a folder, one that is shorter or, with toEnd, longer than the span
// says, is never ok. Where the kernel allows, a batch goes through one io_uring in a single system
// call (files opened into the ring's own descriptor slots); elsewhere, or when a file's answer there
// is not plainly ok, it is read with plain calls, which decide. Once a file's bytes turn out not to
// be in memory (a cold cache), the reader goes the plain way: the disk is then the limit, and the
// ring would only ask twice. One reader per thread.
class BatchReader {
  public:
    BatchReader();
    ~BatchReader();
    BatchReader(const BatchReader&) = delete;
    BatchReader& operator=(const BatchReader&) = delete;

    void read(std::span<SpanRead> reads);
    // Whether this reader goes through io_uring.
    bool batched() const { return ring_ != nullptr; }

    // Tests: whether readers made from now on may use io_uring (both ways give the same answers).
    static void allowRings(bool allowed);
    // Tests: the ring's next `times` system calls (every one with -1, none with 0) fail with `error`,
    // either before anything goes in or after the kernel took the batch without waiting for it.
    static void failEntersForTesting(int error, bool afterSubmitting, int times);

  private:
    struct Ring;
    Ring* ring_ = nullptr;
};

// One span read with plain calls (open, status, read, close): what the batched way falls back on.
bool readSpanPlain(SpanRead& read);

} // namespace Platform
