// DuplicateFinder against jdupes -r, rmlint and fdupes -r on one generated tree, warm cache: wall
// time, peak memory (each run as its own process) and whether every tool reports the same groups.
// Usage: bench_duplicates [files=200000] [runs=3]
#include "BenchSupport.h"
#include "DuplicateFinder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray content(quint32 seed, qint64 size) {
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    auto* words = reinterpret_cast<quint32*>(b.data());
    gen.fillRange(words, size_t(size / 4));
    for (qint64 i = size / 4 * 4; i < size; ++i)
        b[i] = char(gen.generate());
    return b;
}

void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
}

// 200 folders of files: most unique, about one in eight a copy of an earlier file, some of equal size
// but other content, some sharing their first 64 KiB, and a few files of hundreds of MB.
QString makeTree(int files) {
    const QString dir = QDir::homePath() + "/.cache/kalvoro-bench/duplicates-" + QString::number(files);
    if (QFile::exists(dir + "/.complete")) return dir;
    QDir(dir).removeRecursively();
    QRandomGenerator gen(7);
    struct Made {
        quint32 seed;
        qint64 size;
    };
    std::vector<Made> made;
    for (int i = 0; i < files; ++i) {
        const QString sub = dir + QString("/d%1/e%2").arg(i % 40).arg((i / 40) % 5);
        if (i < 200) QDir().mkpath(sub);
        const QString path = sub + "/f" + QString::number(i);
        const int kind = int(gen.bounded(100));
        if (kind < 12 && !made.empty()) { // a copy
            const Made m = made[gen.bounded(quint32(made.size()))];
            write(path, content(m.seed, m.size));
        } else if (kind < 16 && !made.empty()) { // equal size, other content
            const Made m = made[gen.bounded(quint32(made.size()))];
            write(path, content(m.seed + 1000000007u, m.size));
        } else if (kind < 18) { // a shared head, another tail
            QByteArray b = content(99, 65536 + 4096);
            b[b.size() - 1 - int(gen.bounded(100))] = char(i);
            write(path, b);
        } else {
            const qint64 size = 1 + qint64(gen.bounded(12000)) * (gen.bounded(10) == 0 ? 20 : 1);
            made.push_back({quint32(i + 1), size});
            write(path, content(quint32(i + 1), size));
        }
    }
    // A few large files: two pairs of copies and two of one size that differ at the very end.
    const qint64 big[] = {300 << 20, 200 << 20};
    for (int k = 0; k < 2; ++k) {
        QByteArray b = content(quint32(500 + k), big[k]);
        write(dir + QString("/d%1/big%2").arg(k).arg(k), b);
        write(dir + QString("/d%1/big%2-copy").arg(k + 10).arg(k), b);
        if (k == 0) {
            b[b.size() - 1] = char(b[b.size() - 1] ^ 1);
            write(dir + "/d20/big0-almost", b);
        }
    }
    write(dir + "/.complete", {});
    return dir;
}

struct Run {
    double ms = 0;
    long maxRssKb = 0;
    QByteArray output;
};

// Runs a program as its own process with its output in a file: wall time and peak memory.
Run runMeasured(const QString& program, const QStringList& args, const QString& outFile) {
    QList<QByteArray> argv8{QFile::encodeName(program)};
    for (const QString& a : args)
        argv8 << QFile::encodeName(a);
    std::vector<char*> argv;
    for (QByteArray& a : argv8)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray out = QFile::encodeName(outFile);
    QElapsedTimer t;
    t.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    Run r;
    r.ms = Bench::elapsedMs(t);
    r.maxRssKb = usage.ru_maxrss;
    QFile f(outFile);
    f.open(QIODevice::ReadOnly);
    r.output = f.readAll();
    return r;
}

// Groups as sets of paths, from the fdupes-style listing every tool prints (blank line between groups).
std::set<std::set<QByteArray>> parseGroups(const QByteArray& text) {
    std::set<std::set<QByteArray>> groups;
    std::set<QByteArray> current;
    for (const QByteArray& line : text.split('\n')) {
        if (line.trimmed().isEmpty()) {
            if (current.size() >= 2) groups.insert(current);
            current.clear();
            continue;
        }
        current.insert(line);
    }
    if (current.size() >= 2) groups.insert(current);
    return groups;
}

int printOurs(const QString& dir) {
    ScanProgress progress;
    const auto groups = DuplicateFinder::find(dir, 1, progress);
    for (const DuplicateGroup& g : groups) {
        for (const DupFile& f : g.files) {
            const QByteArray line = QFile::encodeName(f.url) + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        }
        std::fputc('\n', stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 2 && std::string(argv[1]) == "--ours") return printOurs(QString::fromLocal8Bit(argv[2]));
    const int files = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::printf("generating %d files…\n", files);
    std::fflush(stdout);
    const QString dir = makeTree(files);
    const QString scratch = QDir::homePath() + "/.cache/kalvoro-bench/duplicates-out";
    QDir().mkpath(scratch);

    struct Tool {
        const char* name;
        QString program;
        QStringList args;
    };
    QList<Tool> tools = {
        {"ours (DuplicateFinder)", QCoreApplication::applicationFilePath(), {"--ours", dir}}};
    if (!QStandardPaths::findExecutable("jdupes").isEmpty())
        tools.push_back({"jdupes -r", "jdupes", {"-r", "-q", dir}});
    if (!QStandardPaths::findExecutable("rmlint").isEmpty())
        tools.push_back({"rmlint", "rmlint", {"--types=df", "--output=fdupes:stdout", dir}});
    if (!QStandardPaths::findExecutable("fdupes").isEmpty())
        tools.push_back({"fdupes -r", "fdupes", {"-r", "-q", dir}});

    std::set<std::set<QByteArray>> reference;
    std::printf("%-24s %10s %12s %8s %s\n", "tool", "median ms", "peak RSS MB", "groups", "same groups");
    for (int i = 0; i < tools.size(); ++i) {
        const Tool& tool = tools[i];
        const QString out = scratch + "/out" + QString::number(i);
        runMeasured(tool.program, tool.args, out); // warm the cache
        std::vector<double> times;
        long rss = 0;
        QByteArray output;
        for (int r = 0; r < runs; ++r) {
            const Run run = runMeasured(tool.program, tool.args, out);
            times.push_back(run.ms);
            rss = std::max(rss, run.maxRssKb);
            output = run.output;
        }
        const auto groups = parseGroups(output);
        if (i == 0) reference = groups;
        std::printf("%-24s %10.0f %12.1f %8zu %s\n", tool.name, Bench::median(times), double(rss) / 1024.0,
                    groups.size(), i == 0 ? "-" : (groups == reference ? "yes" : "NO"));
        std::fflush(stdout);
    }
    return 0;
}
