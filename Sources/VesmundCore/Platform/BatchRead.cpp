#include "Platform/BatchRead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

std::atomic<bool> ringsAllowed{true};

std::atomic<int> enterFaultError{0};
std::atomic<bool> enterFaultAfterSubmitting{false};
std::atomic<int> enterFaultsLeft{0};

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

} // namespace

void BatchReader::allowRings(bool allowed) {
    ringsAllowed = allowed;
}

void BatchReader::failEntersForTesting(int error, bool afterSubmitting, int times) {
    enterFaultError = error;
    enterFaultAfterSubmitting = afterSubmitting;
    enterFaultsLeft = times;
}

bool readSpanPlain(SpanRead& r) {
    r.ok = false;
    const int fd = ::openat(r.folder, r.name, kOpenFlags | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // With toEnd one byte more is asked for: a file that grew gives it.
        const size_t want = size_t(r.length) + (r.toEnd ? 1 : 0);
        size_t got = 0;
        bool failed = false;
        while (got < want) {
            const size_t asked = want - got;
            const ssize_t n = ::pread(fd, r.into + got, asked, off_t(r.from + int64_t(got)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true; // a file read only in part must never match another
            if (n <= 0) break;
            got += size_t(n);
            // A regular file's short read is its end: at the span's end that is all there is to hear.
            if (size_t(n) < asked && got == r.length) break;
        }
        // Short of `want` with toEnd: the end was heard right after the span.
        r.ok = !failed && got == r.length;
    }
    ::close(fd);
    return r.ok;
}

// One io_uring with a table of descriptor slots, one slot for each file of a batch. Each file goes
// as a chain: open into its slot → advice → read → close; there is no status call to chain, so the
// kind of file is told by what it allows. Advice is refused by a FIFO (ESPIPE), whose bytes a read
// could not tell from a file's; a folder refuses the read; a device is told by its length (one byte
// more is asked for). The read never waits (RWF_NOWAIT): what is not in memory comes back short or
// refused and is read the plain way, so no file, whatever it turned into, can hold the ring.
struct BatchReader::Ring {
    static constexpr unsigned kFiles = 32;
    static constexpr unsigned kOps = 4; // per file
    int fd = -1;
    void* sq = MAP_FAILED;
    size_t sqLength = 0;
    void* cq = MAP_FAILED;
    size_t cqLength = 0;
    void* sqeMap = MAP_FAILED;
    size_t sqeLength = 0;
    unsigned *sqHead = nullptr, *sqTail = nullptr, *sqMask = nullptr, *sqArray = nullptr;
    unsigned *cqHead = nullptr, *cqTail = nullptr, *cqMask = nullptr;
    io_uring_sqe* sqes = nullptr;
    io_uring_cqe* cqes = nullptr;

    // Set when the ring failed while requests it took had not all come back, and waiting for them
    // failed too: they may still run.
    bool busy = false;

    ~Ring() {
        // The descriptor can always go: a mapping outlives it (mmap(2)). A busy ring keeps its
        // mappings, since nothing documented says the kernel is done writing completions into them
        // (a few pages, once, on a failure that should not happen).
        if (fd >= 0) ::close(fd);
        if (busy) return;
        if (sqeMap != MAP_FAILED) ::munmap(sqeMap, sqeLength);
        if (cq != MAP_FAILED && cq != sq) ::munmap(cq, cqLength);
        if (sq != MAP_FAILED) ::munmap(sq, sqLength);
    }

    static int enter(int ring, unsigned submit, unsigned wait) {
        if (enterFaultsLeft.load() != 0) {
            if (enterFaultsLeft.load() > 0) --enterFaultsLeft;
            if (enterFaultAfterSubmitting && submit)
                ::syscall(__NR_io_uring_enter, ring, submit, 0, 0, nullptr, 0);
            errno = enterFaultError.load();
            return -1;
        }
        return int(::syscall(__NR_io_uring_enter, ring, submit, wait, wait ? IORING_ENTER_GETEVENTS : 0, nullptr, 0));
    }

    bool setUp() {
        io_uring_params p{};
        // One thread submits and reaps: completions are then run only when it waits for them.
        p.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
        fd = int(::syscall(__NR_io_uring_setup, kFiles * kOps, &p));
        if (fd < 0 && errno == EINVAL) {
            p = io_uring_params{};
            fd = int(::syscall(__NR_io_uring_setup, kFiles * kOps, &p));
        }
        if (fd < 0) return false; // no io_uring here: not built in, switched off, or filtered
        // Reads chained after an open into a slot need the slot looked up when they run.
        if (!(p.features & IORING_FEAT_LINKED_FILE) || p.sq_entries < kFiles * kOps) return false;
        sqLength = p.sq_off.array + p.sq_entries * sizeof(unsigned);
        cqLength = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
        const bool single = p.features & IORING_FEAT_SINGLE_MMAP;
        if (single) sqLength = cqLength = std::max(sqLength, cqLength);
        sq = ::mmap(nullptr, sqLength, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING);
        if (sq == MAP_FAILED) return false;
        cq = single ? sq
                    : ::mmap(nullptr, cqLength, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd,
                             IORING_OFF_CQ_RING);
        if (cq == MAP_FAILED) return false;
        sqeLength = p.sq_entries * sizeof(io_uring_sqe);
        sqeMap = ::mmap(nullptr, sqeLength, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES);
        if (sqeMap == MAP_FAILED) return false;
        auto* s = static_cast<char*>(sq);
        auto* c = static_cast<char*>(cq);
        sqHead = reinterpret_cast<unsigned*>(s + p.sq_off.head);
        sqTail = reinterpret_cast<unsigned*>(s + p.sq_off.tail);
        sqMask = reinterpret_cast<unsigned*>(s + p.sq_off.ring_mask);
        sqArray = reinterpret_cast<unsigned*>(s + p.sq_off.array);
        cqHead = reinterpret_cast<unsigned*>(c + p.cq_off.head);
        cqTail = reinterpret_cast<unsigned*>(c + p.cq_off.tail);
        cqMask = reinterpret_cast<unsigned*>(c + p.cq_off.ring_mask);
        cqes = reinterpret_cast<io_uring_cqe*>(c + p.cq_off.cqes);
        sqes = static_cast<io_uring_sqe*>(sqeMap);
        std::vector<int> empty(kFiles, -1);
        return ::syscall(__NR_io_uring_register, fd, IORING_REGISTER_FILES, empty.data(), kFiles) == 0;
    }

    // Set once a read found its file's bytes not in memory: the files are being read from the disk,
    // where the plain way loses nothing and the ring would only ask twice.
    bool cold = false;

    struct Outcome {
        int open = -ECANCELED, advice = -ECANCELED, read = -ECANCELED;
    };

    // Takes the completions that have come; returns how many.
    unsigned reap(Outcome* outcome) {
        unsigned head = *cqHead;
        const unsigned end = __atomic_load_n(cqTail, __ATOMIC_ACQUIRE);
        const unsigned count = end - head;
        for (; head != end; ++head) {
            const io_uring_cqe& c = cqes[head & *cqMask];
            const unsigned k = unsigned(c.user_data >> 2);
            switch (c.user_data & 3) {
            case 0: outcome[k].open = c.res; break;
            case 1: outcome[k].advice = c.res; break;
            case 2: outcome[k].read = c.res; break;
            default: break;
            }
        }
        __atomic_store_n(cqHead, head, __ATOMIC_RELEASE);
        return count;
    }

    // After a failed call: waits until every request the kernel took from this batch (it moves the
    // submission head past each one) has posted its one completion, so none can still write into the
    // caller's buffers; what it did not take is taken back. Marks the ring busy when even waiting fails.
    void settle(unsigned tail, unsigned seen, Outcome* outcome) {
        const unsigned taken = __atomic_load_n(sqHead, __ATOMIC_ACQUIRE) - tail;
        __atomic_store_n(sqTail, tail + taken, __ATOMIC_RELEASE);
        seen += reap(outcome);
        while (seen < taken) {
            if (enter(fd, 0, taken - seen) < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) {
                busy = true;
                return;
            }
            seen += reap(outcome);
        }
    }

    // Reads up to kFiles spans; false when the ring itself failed (the spans are then read the plain
    // way by the caller, and the ring is not used again).
    bool read(std::span<SpanRead> reads) {
        Outcome outcome[kFiles];
        const unsigned tail = *sqTail;
        unsigned n = 0;
        auto push = [&]() -> io_uring_sqe* {
            const unsigned at = (tail + n++) & *sqMask;
            io_uring_sqe* q = &sqes[at];
            std::memset(q, 0, sizeof *q);
            sqArray[at] = at;
            return q;
        };
        for (unsigned k = 0; k < reads.size(); ++k) {
            SpanRead& r = reads[k];
            io_uring_sqe* q = push();
            q->opcode = IORING_OP_OPENAT;
            q->fd = r.folder;
            q->addr = reinterpret_cast<uintptr_t>(r.name);
            q->open_flags = kOpenFlags; // a ring's own slot takes no close-on-exec
            q->file_index = k + 1;
            q->flags = IOSQE_IO_LINK;
            q->user_data = uint64_t(k) << 2 | 0;
            q = push();
            q->opcode = IORING_OP_FADVISE;
            q->fd = int(k);
            q->off = uint64_t(r.from);
            q->len = r.length;
            q->fadvise_advice = POSIX_FADV_NORMAL; // changes nothing for a file just opened
            q->flags = IOSQE_FIXED_FILE | IOSQE_IO_LINK;
            q->user_data = uint64_t(k) << 2 | 1;
            q = push();
            q->opcode = IORING_OP_READ;
            q->fd = int(k);
            q->addr = reinterpret_cast<uintptr_t>(r.into);
            q->len = r.length + (r.toEnd ? 1 : 0);
            q->off = uint64_t(r.from);
            q->rw_flags = RWF_NOWAIT;
            // A short read would otherwise cancel the close that follows; the slot must always be freed.
            q->flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
            q->user_data = uint64_t(k) << 2 | 2;
            q = push();
            q->opcode = IORING_OP_CLOSE;
            q->file_index = k + 1;
            q->user_data = uint64_t(k) << 2 | 3;
        }
        __atomic_store_n(sqTail, tail + n, __ATOMIC_RELEASE);
        unsigned submitted = 0, seen = 0;
        while (seen < n) {
            const unsigned toSubmit = n - submitted;
            const int got = enter(fd, toSubmit, n - seen);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EBUSY) continue;
                settle(tail, seen, outcome); // the caller stops using the ring
                return false;
            }
            submitted += std::min(unsigned(got), toSubmit);
            seen += reap(outcome);
        }
        for (unsigned k = 0; k < reads.size(); ++k) {
            SpanRead& r = reads[k];
            const Outcome& o = outcome[k];
            r.ok = o.open == 0 && o.advice == 0 && o.read == int(r.length);
            if (o.open == 0 && o.advice == 0 && o.read == -EAGAIN) cold = true;
            // Anything else (the file gone, changed, no regular file, or only partly in memory) is
            // asked again the plain way, which decides.
            if (!r.ok) readSpanPlain(r);
        }
        return true;
    }
};

BatchReader::BatchReader() {
    if (!ringsAllowed) return;
    auto* ring = new Ring;
    if (ring->setUp())
        ring_ = ring;
    else
        delete ring;
}

BatchReader::~BatchReader() {
    delete ring_;
}

void BatchReader::read(std::span<SpanRead> reads) {
    while (!reads.empty()) {
        const size_t n = std::min<size_t>(reads.size(), Ring::kFiles);
        const std::span<SpanRead> batch = reads.first(n);
        if (ring_ && ring_->cold) {
            for (SpanRead& r : batch)
                readSpanPlain(r);
        } else if (!ring_ || !ring_->read(batch)) {
            if (ring_) {
                // A ring that failed as a whole is not trusted again; what it was given is read plainly.
                delete ring_;
                ring_ = nullptr;
            }
            for (SpanRead& r : batch)
                readSpanPlain(r);
        }
        reads = reads.subspan(n);
    }
}

} // namespace Platform
