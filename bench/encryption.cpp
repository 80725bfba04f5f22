// Encrypting and decrypting one large file end to end, against the raw AES-256-GCM speed of this
// machine as `openssl speed -evp aes-256-gcm` measures it (16 KiB blocks) and the disk's own speed
// for the same bytes (`dd conv=fsync`) in the same run.
// Usage: bench_encryption [MiB=2048]
#include "Encryption.h"
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <sys/resource.h>

namespace {

// The last figure of openssl's table row for aes-256-gcm, in MB/s (openssl prints kB/s).
double opensslSpeed() {
    const Bench::ToolRun r = Bench::runTool(
        QStringLiteral("openssl"),
        {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("aes-256-gcm"),
         QStringLiteral("-seconds"), QStringLiteral("2"), QStringLiteral("-bytes"), QStringLiteral("16384")});
    for (const QByteArray& line : r.output.split('\n')) {
        if (!line.startsWith("AES-256-GCM") && !line.startsWith("aes-256-gcm")) continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        QByteArray last = fields.last();
        if (last.endsWith('k')) last.chop(1);
        return last.toDouble() / 1000.0;
    }
    return 0;
}

long peakRssMiB() {
    struct rusage u;
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 2048;
    const QString dir = QDir::homePath() + QStringLiteral("/.cache/kalvoro-bench/encryption");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString src = dir + QStringLiteral("/plain.bin");
    {
        QFile f(src);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 2654435761u) >> 24);
        for (qint64 i = 0; i < mib; ++i) {
            block[0] = char(i);
            f.write(block);
        }
    }
    const double bytes = double(mib) * 1048576.0;
    const double raw = opensslSpeed();
    // What the disk allows for the same read, write and flush without any cipher.
    const Bench::ToolRun copy = Bench::runTool(
        QStringLiteral("dd"),
        {QStringLiteral("if=") + src, QStringLiteral("of=") + dir + QStringLiteral("/copy.bin"),
         QStringLiteral("bs=1M"), QStringLiteral("conv=fsync"), QStringLiteral("status=none")});
    QFile::remove(dir + QStringLiteral("/copy.bin"));

    QElapsedTimer t;
    t.start();
    const QString sealed = Encryption::encrypt(src, QStringLiteral("benchmark password"), QString());
    const double encMs = Bench::elapsedMs(t);
    QFile::remove(src);
    t.restart();
    const QString back = Encryption::decrypt(sealed, QStringLiteral("benchmark password"));
    const double decMs = Bench::elapsedMs(t);

    const auto rate = [bytes](double ms) { return bytes / 1e6 / (ms / 1000.0); };
    std::printf("file: %lld MiB\n", (long long)mib);
    std::printf("openssl speed -evp aes-256-gcm (16 KiB blocks): %.0f MB/s\n", raw);
    std::printf("dd bs=1M conv=fsync (the same bytes copied, no cipher): %.0f ms, %.0f MB/s\n", copy.ms,
                bytes / 1e6 / (copy.ms / 1000.0));
    std::printf("encrypt (key derivation, records, fsync, rename): %.0f ms, %.0f MB/s (%.0f %% of raw)\n",
                encMs, rate(encMs), raw > 0 ? 100.0 * rate(encMs) / raw : 0.0);
    std::printf("decrypt (key derivation, records, fsync, rename): %.0f ms, %.0f MB/s (%.0f %% of raw)\n",
                decMs, rate(decMs), raw > 0 ? 100.0 * rate(decMs) / raw : 0.0);
    std::printf("peak resident memory: %ld MiB\n", peakRssMiB());
    QDir(dir).removeRecursively();
    return back.isEmpty() ? 1 : 0;
}
