// The developer artifacts finder against `find … -prune` plus `du -s` of what find found, side by
// side on one generated home of 300,000+ files with several hundred projects. The tree lives under
// ~/.cache/kalvoro-bench/dev-artifacts and is reused between runs.
//   bench_dev_artifacts [rounds]
#include "BenchSupport.h"
#include "Common.h"
#include "DevArtifacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// kProjects, kPackages, kFilesPerPackage and kSourceFiles fix the tree's shape. kVersion is the
// text in the ready stamp, and a stamp holding any other value makes ensureTree rebuild the tree.
constexpr int kProjects = 420;
constexpr int kPackages = 25, kFilesPerPackage = 28; // 700 files in each artifact
constexpr int kSourceFiles = 40;
constexpr int kVersion = 1;

// Returns false when the open fails or the write is short. A zero-byte file counts as a success
// once it is opened.
bool makeFile(const QByteArray& path, int bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A fresh buffer of the requested size is built on every call.
    QByteArray data(bytes, 'x');
    const bool ok = bytes == 0 || ::write(fd, data.constData(), size_t(bytes)) == bytes;
    ::close(fd);
    return ok;
}

// Failures are ignored, including a folder that already exists. A missing folder shows up later as
// a makeFile failure.
void mk(const QByteArray& dir) {
    ::mkdir(dir.constData(), 0755);
}

// One artifact folder: packages of small files, a few of them big enough to pass the size floor.
bool fillArtifact(const QByteArray& dir) {
    mk(dir);
    for (int p = 0; p < kPackages; ++p) {
        const QByteArray pkg = dir + "/pkg" + QByteArray::number(p);
        mk(pkg);
        for (int f = 0; f < kFilesPerPackage; ++f)
            if (!makeFile(pkg + "/f" + QByteArray::number(f) + ".js", f == 0 ? 60000 : 300)) return false;
    }
    return true;
}

bool ensureTree(const QString& root, const QString& stamp) {
    QFile s(stamp);
    // The tree is kept only if the stamp reads exactly kVersion once whitespace is trimmed. A
    // missing or different stamp starts a full rebuild.
    if (s.open(QIODevice::ReadOnly) && s.readAll().trimmed() == QByteArray::number(kVersion)) return true;
    std::fprintf(stderr, "generating %d projects under %s …\n", kProjects, qPrintable(root));
    // Removing the whole root first keeps files left by an earlier failed or older layout out of
    // the new tree.
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    const QByteArray r = QFile::encodeName(root);
    mk(r + "/Projects");
    for (int i = 0; i < kProjects; ++i) {
        const QByteArray proj = r + "/Projects/p" + QByteArray::number(i);
        mk(proj);
        mk(proj + "/src");
        for (int f = 0; f < kSourceFiles; ++f)
            if (!makeFile(proj + "/src/m" + QByteArray::number(f) + ".c", 200)) return false;
        // i % 3 rotates the ecosystems, giving 140 projects each of node_modules, target and
        // .venv. Each has its two-byte marker file beside it.
        switch (i % 3) {
        case 0:
            if (!makeFile(proj + "/package.json", 2) || !fillArtifact(proj + "/node_modules")) return false;
            break;
        case 1:
            if (!makeFile(proj + "/Cargo.toml", 2) || !fillArtifact(proj + "/target")) return false;
            break;
        default:
            if (!makeFile(proj + "/requirements.txt", 2) || !fillArtifact(proj + "/.venv")) return false;
            break;
        }
    }
    // The stamp is written only after every file was made, so a failed generation is retried on
    // the next run.
    if (!s.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    s.write(QByteArray::number(kVersion) + '\n');
    return true;
}

struct Run {
    double ms;
    int found;
    qint64 bytes;
};

// Times the finder and adds up the sizes it reports for each artifact.
Run runFinder(const QString& root) {
    ScanProgress p;
    QElapsedTimer t;
    t.start();
    const auto found = DevArtifacts::find(root, p);
    qint64 bytes = 0;
    for (const DevArtifact& a : found)
        bytes += a.size;
    return {Bench::elapsedMs(t), int(found.size()), bytes};
}

// find with the same names pruned, then du -s over every folder it printed.
Run runFindDu(const QString& root) {
    // Builds "root -type d ( -name A -o -name B … ) -prune -print". Because of -prune, find does
    // not descend into a matched folder, so nested matches inside it are not printed.
    QStringList args{root, QStringLiteral("-type"), QStringLiteral("d"), QStringLiteral("(")};
    bool first = true;
    // The names come from the keys of DevArtifacts::rules(), so find looks for exactly the folder
    // names the finder knows.
    for (auto it = DevArtifacts::rules().keyBegin(); it != DevArtifacts::rules().keyEnd(); ++it) {
        if (!first) args << QStringLiteral("-o");
        args << QStringLiteral("-name") << *it;
        first = false;
    }
    args << QStringLiteral(")") << QStringLiteral("-prune") << QStringLiteral("-print");
    const Bench::ToolRun find = Bench::runTool(QStringLiteral("find"), args);
    QStringList dirs;
    for (const QByteArray& line : find.output.split('\n'))
        if (!line.isEmpty()) dirs << QFile::decodeName(line);
    const Bench::ToolRun du = Bench::runTool(
        QStringLiteral("du"),
        QStringList{QStringLiteral("-s"), QStringLiteral("-c"), QStringLiteral("--block-size=1")} + dirs);
    // With -c, du appends a grand-total line. The first tab-separated field of the last line is
    // that total in bytes.
    const QList<QByteArray> lines = du.output.trimmed().split('\n');
    const qint64 total = lines.isEmpty() ? 0 : lines.last().split('\t').value(0).toLongLong();
    // The found count is the number of folders find printed. The time is the sum of the find and
    // du run times.
    return {find.ms + du.ms, int(dirs.size()), total};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString base = QDir::homePath() + QStringLiteral("/.cache/kalvoro-bench");
    const QString root = base + QStringLiteral("/dev-artifacts");
    if (!ensureTree(root, base + QStringLiteral("/dev-artifacts.ready"))) {
        std::fprintf(stderr, "could not generate the tree\n");
        return 1;
    }
    // One untimed run of each warms the file system cache before the timed rounds.
    runFinder(root);
    runFindDu(root);
    std::vector<double> ours, theirs;
    Run a{}, b{};
    // The timed runs alternate so both see the same cache state. a and b keep the last round's
    // counts for the printout.
    for (int i = 0; i < rounds; ++i) {
        a = runFinder(root);
        b = runFindDu(root);
        ours.push_back(a.ms);
        theirs.push_back(b.ms);
    }
    std::printf("tree: %s (%d projects, %d files)\n", qPrintable(root), kProjects,
                kProjects * (kSourceFiles + 1 + kPackages * kFilesPerPackage));
    std::printf("%-36s median %8.1f ms  min %8.1f ms  found %d, %lld bytes\n", "DevArtifacts::find",
                Bench::median(ours), *std::min_element(ours.begin(), ours.end()), a.found, a.bytes);
    std::printf("%-36s median %8.1f ms  min %8.1f ms  found %d, %lld bytes\n", "find -prune + du -s",
                Bench::median(theirs), *std::min_element(theirs.begin(), theirs.end()), b.found, b.bytes);
    // A ratio below 1 means the finder beat find plus du.
    std::printf("ratio (finder / find + du): %.2f\n", Bench::median(ours) / Bench::median(theirs));
    return 0;
}
