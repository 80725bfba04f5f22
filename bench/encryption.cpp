// Encrypting and decrypting one large file end to end against the disk's own limit for the same
// bytes, `dd bs=1M conv=fsync` (read, write and flush without a cipher), and against the raw
// AES-256-GCM speed of this machine as `openssl speed -evp aes-256-gcm` measures it (16 KiB blocks).
// Every round makes a fresh copy with dd, a fresh encryption of the plain file and a fresh decryption
// of an encrypted file made before the rounds, in an order that turns each round, so no side always
// follows the same one; medians of the rounds, with the one-minute load average beside them.
// Usage: bench_encryption [MiB=2048] [rounds=5]
#include "BenchSupport.h"
#include "Encryption.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <functional>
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

void writePlain(const QString& path, qint64 mib) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 2654435761u) >> 24);
    for (qint64 i = 0; i < mib; ++i) {
        block[0] = char(i);
        f.write(block);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 2048;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QString dir = QDir::homePath() + QStringLiteral("/.cache/kalvoro-bench/encryption");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir + QStringLiteral("/plain"));
    QDir().mkpath(dir + QStringLiteral("/sealed"));
    const QString src = dir + QStringLiteral("/plain/plain.bin");
    writePlain(src, mib);
    const QString password = QStringLiteral("benchmark password");
    // The file every round decrypts, made once; its decryption lands beside it and is removed.
    const QString sealedSource = Encryption::encrypt(src, password, QString());
    const QString sealed = dir + QStringLiteral("/sealed/plain.bin.vesmund");
    QFile::rename(sealedSource, sealed);
    ::sync();

    const double bytes = double(mib) * 1048576.0;
    const double raw = opensslSpeed();
    std::vector<double> dd, enc, dec, loads;
    bool ok = true;
    const std::vector<std::function<void()>> sides = {
        [&] {
            const Bench::ToolRun copy = Bench::runTool(
                QStringLiteral("dd"),
                {QStringLiteral("if=") + src, QStringLiteral("of=") + dir + QStringLiteral("/copy.bin"),
                 QStringLiteral("bs=1M"), QStringLiteral("conv=fsync"), QStringLiteral("status=none")});
            dd.push_back(copy.ms);
            QFile::remove(dir + QStringLiteral("/copy.bin"));
        },
        [&] {
            QElapsedTimer t;
            t.start();
            const QString out = Encryption::encrypt(src, password, QString());
            enc.push_back(Bench::elapsedMs(t));
            QFile::remove(out);
        },
        [&] {
            QElapsedTimer t;
            t.start();
            const QString out = Encryption::decrypt(sealed, password);
            dec.push_back(Bench::elapsedMs(t));
            ok = ok && QFileInfo(out).size() == qint64(bytes);
            QFile::remove(out);
        },
    };
    for (int round = 0; round < rounds; ++round) {
        loads.push_back(Bench::load1());
        for (size_t k = 0; k < sides.size(); ++k) {
            ::sync(); // every side starts with nothing of another's left to write
            sides[(k + size_t(round)) % sides.size()]();
        }
    }
    const double ddMs = Bench::median(dd), encMs = Bench::median(enc), decMs = Bench::median(dec);
    const auto rate = [bytes](double ms) { return bytes / 1e6 / (ms / 1000.0); };
    std::printf("file: %lld MiB, %d rounds, load now: %s\n", (long long)mib, rounds, Bench::loadAverage().c_str());
    std::printf("openssl speed -evp aes-256-gcm (16 KiB blocks): %.0f MB/s\n", raw);
    std::printf("dd bs=1M conv=fsync (the same bytes copied, no cipher): median %.0f ms, %.0f MB/s\n", ddMs,
                rate(ddMs));
    std::printf("encrypt (key derivation, records, fsync, rename): median %.0f ms, %.0f MB/s, %.2f× dd, %.0f %% of "
                "raw\n",
                encMs, rate(encMs), encMs / ddMs, raw > 0 ? 100.0 * rate(encMs) / raw : 0.0);
    std::printf("decrypt (key derivation, records, fsync, rename): median %.0f ms, %.0f MB/s, %.2f× dd, %.2f× "
                "encrypt\n",
                decMs, rate(decMs), decMs / ddMs, decMs / encMs);
    std::printf("peak resident memory: %ld MiB%s\n", peakRssMiB(), ok ? "" : "  (a decryption came back wrong)");
    const double load = Bench::median(loads);
    const std::string size = std::to_string(mib) + " MiB";
    Bench::tableRow("encrypt " + size, "dd conv=fsync", encMs / 1000, ddMs / 1000, "s", "≤ 1.2×", peakRssMiB(), 0,
                    load);
    Bench::tableRow("decrypt " + size, "dd conv=fsync", decMs / 1000, ddMs / 1000, "s", "≤ 1.2×", peakRssMiB(), 0,
                    load);
    Bench::tableRow("decrypt " + size, "encrypt", decMs / 1000, encMs / 1000, "s", "≤ 1.0×", peakRssMiB(),
                    peakRssMiB(), load);
    QDir(dir).removeRecursively();
    return ok ? 0 : 1;
}
