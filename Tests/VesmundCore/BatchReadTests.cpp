#include "Fixture.h"
#include "Platform/BatchRead.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

struct RingsAllowed {
    ~RingsAllowed() { Platform::BatchReader::allowRings(true); }
};

QByteArray pattern(int size) {
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 131 + 7) & 0xff);
    return b;
}

} // namespace

// Every kind of thing a name may turn into between a walk and a read, read in one batch together
// with plain files, through the ring and the plain way: both give the same answers.
TEST(BatchRead, OnlyRegularFilesOfTheGivenLengthAreOk) {
    Fixture fx;
    RingsAllowed reset;
    const QString d = Fixture::mkdirs(fx.homePath("b"));
    const QByteArray data = pattern(9000);
    const int folder = ::open(QFile::encodeName(d).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::vector<int> held; // FIFO ends the test keeps open
    auto fifo = [&](const char* name, const QByteArray& holding) {
        const QByteArray path = QFile::encodeName(d) + "/" + name;
        ASSERT_EQ(::mkfifo(path.constData(), 0644), 0);
        if (holding.isNull()) return;
        // Opened both ways, so the bytes stay in the FIFO and a reader hears no end of it.
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, holding.constData(), size_t(holding.size())), holding.size());
        held.push_back(fd);
    };
    Fixture::writeFile(d + "/file", data);
    Fixture::writeFile(d + "/empty", QByteArray());
    Fixture::mkdirs(d + "/folder");
    Fixture::symlink(d + "/file", d + "/link");
    fifo("fifo", QByteArray());
    fifo("fifo-holding", data.left(100));
    {
        const QByteArray raw = QFile::encodeName(d) + "/bad\xff\xfe";
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, data.constData(), 3000), 3000);
        ::close(fd);
    }
    // A device in place of a file (only root may make one).
    const bool device = ::mknod((QFile::encodeName(d) + "/zero").constData(), S_IFCHR | 0644, makedev(1, 5)) == 0;

    struct Case {
        const char* name;
        int64_t from;
        uint32_t length;
        bool toEnd;
        bool ok;
    };
    std::vector<Case> cases = {
        {"file", 0, 9000, true, true},          // all of it
        {"file", 0, 4096, false, true},         // its start
        {"file", 4096, 4904, true, true},       // the rest
        {"file", 4096, 3000, false, true},      // a span in the middle
        {"file", 0, 8999, true, false},         // longer than said
        {"file", 0, 9001, true, false},         // shorter than said
        {"file", 8000, 2000, false, false},     // ends inside the span
        {"empty", 0, 0, true, true},
        {"empty", 0, 10, false, false},
        {"folder", 0, 10, false, false},
        {"link", 0, 4096, false, false},
        {"missing", 0, 10, true, false},
        {"fifo", 0, 0, true, false},            // no writer: an empty end at once
        {"fifo-holding", 0, 100, true, false},  // the very bytes, then nothing more
        {"fifo-holding", 0, 50, false, false},
        {"bad\xff\xfe", 0, 3000, true, true},   // a name that is not UTF-8
    };
    if (device) cases.push_back({"zero", 0, 100, true, false});
    // More spans than one batch takes, so a batch's slots are used again.
    const size_t rounds = 3;
    for (const bool rings : {true, false}) {
        Platform::BatchReader::allowRings(rings);
        Platform::BatchReader reader;
        if (rings && !reader.batched()) std::printf("no io_uring here: only the plain way is tried\n");
        std::vector<Platform::SpanRead> reads;
        std::vector<std::vector<unsigned char>> buffers;
        for (size_t r = 0; r < rounds; ++r)
            for (const Case& c : cases) {
                buffers.emplace_back(c.length + 1, 0xee);
                reads.push_back({folder, c.name, c.from, c.length, c.toEnd, buffers.back().data()});
            }
        reader.read(reads);
        for (size_t i = 0; i < reads.size(); ++i) {
            const Case& c = cases[i % cases.size()];
            EXPECT_EQ(reads[i].ok, c.ok) << c.name << " from " << c.from << " length " << c.length
                                         << (rings ? " (ring)" : " (plain)");
            if (reads[i].ok && c.length > 0 && std::strcmp(c.name, "file") == 0) {
                EXPECT_EQ(std::memcmp(reads[i].into, data.constData() + c.from, c.length), 0) << c.name;
            }
        }
        // One at a time, the plain way: the same answers.
        for (size_t i = 0; i < cases.size(); ++i) {
            Platform::SpanRead one = reads[i];
            EXPECT_EQ(Platform::readSpanPlain(one), cases[i].ok) << cases[i].name;
        }
    }
    // The FIFO's bytes were never taken.
    char left[200];
    EXPECT_EQ(::read(held.at(0), left, sizeof left), 100);
    for (const int fd : held)
        ::close(fd);
    ::close(folder);
}

// Files whose bytes are not in memory (a cold cache) are read all the same, in this batch and after.
TEST(BatchRead, FilesNotInMemoryAreReadAllTheSame) {
    Fixture fx;
    const QString d = Fixture::mkdirs(fx.homePath("cold"));
    const QByteArray data = pattern(20000);
    std::vector<QByteArray> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back(QByteArray("f") + QByteArray::number(i));
        const QString path = Fixture::writeFile(d + "/" + QString::fromLatin1(names.back()), data);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::fdatasync(fd); // only clean pages can be dropped
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    const int folder = ::open(QFile::encodeName(d).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    Platform::BatchReader reader;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::vector<unsigned char>> buffers(names.size(), std::vector<unsigned char>(20001));
        std::vector<Platform::SpanRead> reads;
        for (size_t i = 0; i < names.size(); ++i)
            reads.push_back({folder, names[i].constData(), 0, 20000, true, buffers[i].data()});
        reader.read(reads);
        for (size_t i = 0; i < reads.size(); ++i) {
            ASSERT_TRUE(reads[i].ok) << names[i].constData() << " round " << round;
            EXPECT_EQ(std::memcmp(reads[i].into, data.constData(), 20000), 0) << names[i].constData();
        }
    }
    ::close(folder);
}

namespace {

int openDescriptors() {
    int n = 0;
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
        if (name != QLatin1String(".") && name != QLatin1String("..")) ++n;
    return n;
}

int ringMappings() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return -1;
    return int(maps.readAll().count("io_uring"));
}

struct EnterFaultsOff {
    ~EnterFaultsOff() { Platform::BatchReader::failEntersForTesting(0, false, 0); }
};

} // namespace

// The ring's system call fails for good (not a signal, not a full queue): every span is still read
// whole the plain way, and the ring lets go of its descriptor and, once nothing it was given can
// still finish into memory, of its mappings too.
TEST(BatchRead, ARingThatFailsLeavesNoDescriptorAndEveryByteIsRead) {
    Fixture fx;
    RingsAllowed reset;
    EnterFaultsOff faultsOff;
    const QString d = Fixture::mkdirs(fx.homePath("fail"));
    const QByteArray data = pattern(12000);
    std::vector<QByteArray> names;
    for (int i = 0; i < 70; ++i) { // three batches: the first fails, the others go the plain way
        names.push_back(QByteArray("f") + QByteArray::number(i));
        Fixture::writeFile(d + "/" + QString::fromLatin1(names.back()), data.mid(i * 10, 9000));
    }
    const int folder = ::open(QFile::encodeName(d).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    struct Case {
        const char* what;
        bool afterSubmitting; // the kernel took the batch before the call failed
        int times;            // calls that fail; -1: every one from then on
        bool mappingsGo;      // nothing can still finish into the ring: it is unmapped
    };
    // The case whose mappings must stay comes last: they stay for the process's life.
    const Case cases[] = {
        {"before anything went in", false, 1, true},
        {"after the kernel took the batch", true, 1, true},
        {"after the kernel took the batch, and when waited on", true, -1, false},
    };
    for (const Case& c : cases) {
        const int descriptorsBefore = openDescriptors();
        const int mappingsBefore = ringMappings();
        Platform::BatchReader reader;
        if (!reader.batched()) GTEST_SKIP() << "no io_uring here";
        EXPECT_GT(ringMappings(), mappingsBefore) << c.what;
        Platform::BatchReader::failEntersForTesting(EIO, c.afterSubmitting, c.times);
        std::vector<std::vector<unsigned char>> buffers(names.size(), std::vector<unsigned char>(9001, 0xee));
        std::vector<Platform::SpanRead> reads;
        for (size_t i = 0; i < names.size(); ++i)
            reads.push_back({folder, names[i].constData(), 0, 9000, true, buffers[i].data()});
        reader.read(reads);
        Platform::BatchReader::failEntersForTesting(0, false, 0);
        for (size_t i = 0; i < reads.size(); ++i) {
            ASSERT_TRUE(reads[i].ok) << c.what << ": " << names[i].constData();
            EXPECT_EQ(std::memcmp(reads[i].into, data.constData() + i * 10, 9000), 0)
                << c.what << ": " << names[i].constData();
        }
        EXPECT_FALSE(reader.batched()) << c.what;
        EXPECT_EQ(openDescriptors(), descriptorsBefore) << c.what;
        if (c.mappingsGo) { EXPECT_EQ(ringMappings(), mappingsBefore) << c.what; }
    }
    ::close(folder);
}
