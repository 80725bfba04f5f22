// DuplicateFinder against jdupes -r (and rmlint, fdupes -r where installed) on one generated tree:
// wall and CPU time, peak memory (each run a child of its own under /usr/bin/time), the load average,
// and whether every tool reports the same groups. Warm caches on all cores and on one core
// (taskset -c 0) by default; --cold drops the caches before every run (root only, else skipped).
// Peers from Debian: apt-get install jdupes (rmlint, fdupes optional) time util-linux.
//   bench_duplicates [--files N=100000] [--runs R=5] [--cores all:0] [--cold]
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

struct Tool {
    std::string name;
    std::vector<std::string> argv;
    std::vector<Bench::Measure> runs;
    std::set<std::set<QByteArray>> groups;
};

// Ours and the peers, each run a child of its own under /usr/bin/time, in turning order every
// round; warm (one unmeasured round first) or cold (caches dropped before every run).
void compare(std::vector<Tool> tools, const std::string& cores, bool cold, int runs, const std::string& scratch,
             int files) {
    for (int round = cold ? 1 : 0; round <= runs; ++round)
        for (size_t k = 0; k < tools.size(); ++k) {
            Tool& t = tools[(k + size_t(round)) % tools.size()];
            if (cold) Bench::dropCaches();
            const Bench::Measure m = Bench::measured(t.argv, cores, {}, scratch);
            if (round == 0) continue;
            t.runs.push_back(m);
            QFile out(QString::fromStdString(scratch + "/out"));
            out.open(QIODevice::ReadOnly);
            t.groups = parseGroups(out.readAll());
        }
    const std::string coresText = cores.empty() ? "all cores" : "taskset -c " + cores;
    std::printf("\n%s, %s, median of %d rounds (load now: %s)\n", coresText.c_str(),
                cold ? "cold caches" : "warm caches", runs, Bench::loadAverage().c_str());
    std::printf("%-24s %9s %9s %9s %8s %8s %5s %s\n", "tool", "wall s", "cpu s", "ours ÷", "peak MiB", "groups",
                "load", "same groups");
    using M = Bench::Measure;
    const Tool& ours = tools[0];
    const double ourWall = Bench::medianOf(ours.runs, &M::seconds);
    for (const Tool& t : tools) {
        const double wall = Bench::medianOf(t.runs, &M::seconds);
        std::printf("%-24s %9.3f %9.3f %8.2fx %8.1f %8zu %5.1f %s%s\n", t.name.c_str(), wall,
                    Bench::medianOf(t.runs, &M::cpuSeconds), ourWall / wall, Bench::peakOf(t.runs) / 1024.0,
                    t.groups.size(), Bench::medianOf(t.runs, &M::load),
                    &t == &ours ? "-" : (t.groups == ours.groups ? "yes" : "NO"), Bench::allOk(t.runs) ? "" : " (a run failed)");
    }
    for (const Tool& t : tools) {
        if (&t == &ours || t.name.rfind("jdupes", 0) != 0) continue;
        std::vector<M> both = ours.runs;
        both.insert(both.end(), t.runs.begin(), t.runs.end());
        const std::string figure = "identical files (" + std::to_string(files / 1000) + "k files, " + coresText +
                                   (cold ? ", cold" : ", warm") + (t.groups == ours.groups ? "" : ", GROUPS DIFFER") + ")";
        const std::string goal = cold ? "" : cores.empty() ? "≤ 0.2×" : cores == "0" ? "≤ 1.0×" : "";
        Bench::tableRow(figure, t.name, ourWall, Bench::medianOf(t.runs, &M::seconds), "s", goal,
                        Bench::peakOf(ours.runs) / 1024.0, Bench::peakOf(t.runs) / 1024.0,
                        Bench::medianOf(both, &M::load));
        Bench::tableRow("identical files, peak memory (" + std::to_string(files / 1000) + "k files, " + coresText +
                            (cold ? ", cold" : ", warm") + ")",
                        t.name, Bench::peakOf(ours.runs) / 1024.0, Bench::peakOf(t.runs) / 1024.0, "MiB", "≤ 1.0×",
                        Bench::peakOf(ours.runs) / 1024.0, Bench::peakOf(t.runs) / 1024.0,
                        Bench::medianOf(both, &M::load));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // The search child builds no application object: the finder needs no event loop, and the object's
    // start-up (event dispatcher, locale) is about 1 MiB that would count as the search's.
    if (argc > 2 && std::string(argv[1]) == "--ours") return printOurs(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    int files = 100000, runs = 5;
    bool cold = false;
    std::string coreSets = "all:0";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::atoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--cores" && i + 1 < argc)
            coreSets = argv[++i];
        else if (a == "--cold")
            cold = true;
    }
    if (cold && !Bench::canDropCaches()) {
        std::printf("%s\n", Bench::coldSkipMessage());
        return 0;
    }
    if (::access("/usr/bin/time", X_OK) != 0 || ::access("/usr/bin/taskset", X_OK) != 0) {
        std::fprintf(stderr, "/usr/bin/time or taskset is missing (Debian packages time, util-linux)\n");
        return 1;
    }
    std::printf("%ld cores, %d files, load %s\ngenerating the tree…\n", sysconf(_SC_NPROCESSORS_ONLN), files,
                Bench::loadAverage().c_str());
    std::fflush(stdout);
    const QString dir = makeTree(files);
    const std::string scratch = (QDir::homePath() + "/.cache/kalvoro-bench/duplicates-out").toStdString();
    QDir().mkpath(QString::fromStdString(scratch));
    const std::string tree = QFile::encodeName(dir).toStdString();

    std::vector<Tool> tools{{"ours (DuplicateFinder)",
                             {QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString(), "--ours", tree},
                             {},
                             {}}};
    if (::access("/usr/bin/jdupes", X_OK) == 0) tools.push_back({"jdupes -r", {"/usr/bin/jdupes", "-r", "-q", tree}, {}, {}});
    if (::access("/usr/bin/rmlint", X_OK) == 0)
        tools.push_back({"rmlint", {"/usr/bin/rmlint", "--types=df", "--output=fdupes:stdout", tree}, {}, {}});
    if (::access("/usr/bin/fdupes", X_OK) == 0) tools.push_back({"fdupes -r", {"/usr/bin/fdupes", "-r", "-q", tree}, {}, {}});
    if (tools.size() == 1) std::printf("no peer installed (apt-get install jdupes rmlint fdupes)\n");
    // What the child holds with nothing to search (its libraries), so the search's own part shows.
    const std::string empty = scratch + "/empty";
    QDir().mkpath(QString::fromStdString(empty));
    const Bench::Measure idle = Bench::measured({tools[0].argv[0], "--ours", empty}, {}, {}, scratch);
    std::printf("ours with nothing to search: %.1f MiB\n", idle.peakKiB / 1024.0);
    const std::vector<std::string> cores = Bench::coreSets(coreSets);
    for (const std::string& set : cold ? std::vector<std::string>{""} : cores)
        compare(tools, set, cold, runs, scratch, files);
    return 0;
}
