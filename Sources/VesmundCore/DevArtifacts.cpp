#include "DevArtifacts.h"

#include <QFile>
#include <QStringDecoder>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <semaphore>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

// MARK: DevArtifact

bool DevArtifact::isStale(const QDateTime& now) const {
    return projectTouched && projectTouched->msecsTo(now) > DevArtifacts::staleAfterSeconds * 1000;
}

bool DevArtifact::isStale() const {
    return isStale(QDateTime::currentDateTimeUtc());
}

size_t qHash(const DevArtifact& a, size_t seed) noexcept {
    const qint64 touched = a.projectTouched ? a.projectTouched->toSecsSinceEpoch() : LLONG_MIN;
    return qHashMulti(seed, a.url, a.project, a.kind, a.size, touched, a.autoSafe);
}

namespace DevArtifacts {

namespace {

struct RawRule {
    const char* name;
    std::vector<const char*> markers;
    const char* label;
};

const std::vector<RawRule>& rawRules() {
    static const std::vector<RawRule> table = {
        {"node_modules", {"package.json"}, "Зависимости Node.js"},
        {".next", {"package.json"}, "Сборка Next.js"},
        {".nuxt", {"package.json"}, "Сборка Nuxt"},
        {"dist", {"package.json", "pyproject.toml", "setup.py"}, "Готовая сборка"},
        {"target", {"Cargo.toml", "pom.xml"}, "Сборка Rust/Java"},
        {"build",
         {"build.gradle", "build.gradle.kts", "CMakeLists.txt", "Package.swift", "package.json"},
         "Папка сборки"},
        {".build", {"Package.swift"}, "Сборка Swift"},
        {".gradle", {"build.gradle", "build.gradle.kts", "settings.gradle"}, "Кэш Gradle"},
        {"venv", {"requirements.txt", "pyproject.toml", "setup.py"}, "Окружение Python"},
        {".venv", {"requirements.txt", "pyproject.toml", "setup.py", "uv.lock"}, "Окружение Python"},
        {"__pycache__", {}, "Кэш Python"},
        {"Pods", {"Podfile"}, "Зависимости CocoaPods"},
    };
    return table;
}

const RawRule* ruleFor(std::string_view name) {
    for (const RawRule& r : rawRules())
        if (name == r.name) return &r;
    return nullptr;
}

bool isAmbiguous(std::string_view name) {
    return name == "build" || name == "dist" || name == "target";
}

bool isCompiledMarker(std::string_view name) {
    return name == "CMakeLists.txt" || name == "build.gradle" || name == "build.gradle.kts" ||
           name == "Cargo.toml" || name == "pom.xml";
}

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
// A ".gitignore" is text a person writes; past this only the beginning is read.
constexpr qint64 kIgnoreFileCap = 4 * 1024 * 1024;

// A folder name as text, or none when its bytes are not valid UTF-8 (such a path could not be
// handed to the Trash by its text).
std::optional<QString> decoded(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError()) return std::nullopt;
    return text;
}

bool ignoreLineMatches(QStringView line, const QString& name) {
    auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype b = 0, e = line.size();
    while (b < e && blank(line[b]))
        ++b;
    while (e > b && blank(line[e - 1]))
        --e;
    const QStringView t = line.mid(b, e - b);
    if (t.isEmpty()) return false;
    return t == name || t == QString(u'/' + name) || t == QString(name + u'/') ||
           t == QString(u'/' + name + u'/') || t == QString(name + QLatin1String("/*")) ||
           t == QString(u'/' + name + QLatin1String("/*"));
}

// gitIgnored on an open project folder. Only a regular file is read (a FIFO or a device named
// ".gitignore" would block or never end).
bool gitIgnoredAt(int projectFd, const QString& name) {
    const int fd = ::openat(projectFd, ".gitignore", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    QByteArray bytes;
    const qint64 want = std::min<qint64>(st.st_size, kIgnoreFileCap);
    bytes.resize(want);
    qint64 got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(want - got));
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    const auto text = decoded(bytes);
    if (!text) return false;
    qsizetype start = 0;
    const qsizetype n = text->size();
    for (qsizetype i = 0; i <= n; ++i) {
        const bool end = i == n;
        const char16_t c = end ? 0 : text->at(i).unicode();
        if (end || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x85 || c == 0x2028 ||
            c == 0x2029) {
            if (i > start && ignoreLineMatches(QStringView(*text).mid(start, i - start), name)) return true;
            start = i + 1;
        }
    }
    return false;
}

std::optional<QDateTime> projectDateAt(int projectFd, const std::vector<std::string>& names,
                                       const std::unordered_set<std::string_view>& skipping) {
    std::optional<qint64> newest;
    for (const std::string& n : names) {
        if (n == ".DS_Store" || skipping.count(n)) continue;
        struct stat st;
        if (::fstatat(projectFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const qint64 seconds = qint64(st.st_mtim.tv_sec);
        if (!newest || seconds > *newest) newest = seconds;
    }
    if (!newest) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*newest, Qt::UTC);
}

const std::unordered_set<std::string_view>& ruleNames() {
    static const std::unordered_set<std::string_view> names = [] {
        std::unordered_set<std::string_view> s;
        for (const RawRule& r : rawRules())
            s.insert(r.name);
        return s;
    }();
    return names;
}

std::vector<std::string> listNames(int fd) {
    std::vector<std::string> names;
    DirReader reader(fd, ".");
    if (!reader.isOpen()) return names;
    const char* name;
    unsigned char type;
    while (reader.next(name, type))
        names.emplace_back(name);
    return names;
}

// One walk: found folders are measured on a few workers while the walk goes on.
class Finder {
  public:
    Finder(const QByteArray& root, ScanProgress& progress) : progress_(progress) {
        library_ = root == "/" ? QByteArray("/Library") : root + "/Library";
        pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
    }

    QList<DevArtifact> run(const QByteArray& root) {
        const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            walk(fd, root == "/" ? QByteArray() : root, 0);
            ::close(fd);
        }
        pool_.waitForDone();
        QList<DevArtifact> out;
        for (const Slot& s : slots_)
            if (s.keep) out.push_back(s.artifact);
        std::stable_sort(out.begin(), out.end(),
                         [](const DevArtifact& a, const DevArtifact& b) { return a.size > b.size; });
        return out;
    }

  private:
    struct Slot {
        DevArtifact artifact;
        bool keep = false;
    };

    // `fd` is the open folder at `path` (empty for "/"); the caller closes it.
    void walk(int fd, const QByteArray& path, int depth) {
        if (depth > maxDepth) return;
        if (progress_.isCancelled()) return;
        if ((path.isEmpty() ? QByteArray("/") : path) == library_) return;
        const std::vector<std::string> names = listNames(fd);
        if (names.empty()) return;
        const std::unordered_set<std::string_view> siblings(names.begin(), names.end());
        std::optional<std::optional<QDateTime>> touched; // worked out once per project
        const auto has = [&siblings](const char* n) { return siblings.count(n) > 0; };

        for (const std::string& name : names) {
            struct stat st;
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
            const RawRule* rule = ruleFor(name);
            const bool matched = rule && (rule->markers.empty() ||
                                          std::any_of(rule->markers.begin(), rule->markers.end(), has));
            QByteArray childPath = path;
            childPath += '/';
            childPath += QByteArray::fromStdString(name);
            if (!matched) {
                if (name[0] == '.' || name.find(".app") != std::string::npos) continue;
                const std::string_view suffix(".photoslibrary");
                if (name.size() >= suffix.size() &&
                    std::string_view(name).substr(name.size() - suffix.size()) == suffix)
                    continue;
                const int child = ::openat(fd, name.c_str(), kOpenFlags);
                if (child < 0) continue;
                walk(child, childPath, depth + 1);
                ::close(child);
                continue;
            }

            const bool compiled = name != "dist" && !rule->markers.empty() &&
                                  std::any_of(rule->markers.begin(), rule->markers.end(),
                                              [&](const char* m) { return isCompiledMarker(m) && has(m); });
            if (isAmbiguous(name) && !compiled && !gitIgnoredAt(fd, QString::fromStdString(name))) continue;

            // Nothing whose path is not text is offered: it could not be moved by that text.
            const auto url = decoded(childPath);
            if (!url) continue;
            if (!touched) touched.emplace(projectDateAt(fd, names, ruleNames()));
            const int lastSlash = path.lastIndexOf('/');
            Slot& slot = slots_.emplace_back();
            slot.artifact.url = *url;
            slot.artifact.project = QFile::decodeName(path.mid(lastSlash + 1));
            slot.artifact.kind = QString::fromUtf8(rule->label);
            slot.artifact.projectTouched = *touched;
            slot.artifact.autoSafe = !isAmbiguous(name);
            measure(fd, name, &slot);
        }
    }

    // Measures one found folder by the size rule, on a worker when it can be opened.
    void measure(int parentFd, const std::string& name, Slot* slot) {
        const int fd = ::openat(parentFd, name.c_str(), kOpenFlags);
        if (fd < 0) {
            finish(slot, allocatedSizeAt(parentFd, name.c_str(), links_));
            return;
        }
        pending_.acquire(); // a bounded number of open folders wait for a worker
        pool_.start([this, fd, slot] {
            if (!progress_.isCancelled()) {
                struct stat st;
                const qint64 size =
                    ::fstat(fd, &st) == 0 ? directoryUsageAt(fd, ".", uint64_t(st.st_dev), links_) : 0;
                finish(slot, size);
            }
            ::close(fd);
            pending_.release();
        });
    }

    void finish(Slot* slot, qint64 size) {
        progress_.add(1, size);
        slot->artifact.size = size;
        slot->keep = size > sizeFloor;
    }

    ScanProgress& progress_;
    QByteArray library_;
    LinkRegistry links_;
    std::deque<Slot> slots_; // discovery order; elements stay in place while workers fill them
    QThreadPool pool_;
    std::counting_semaphore<64> pending_{64};
};

} // namespace

const QMap<QString, Rule>& rules() {
    static const QMap<QString, Rule> table = [] {
        QMap<QString, Rule> m;
        for (const RawRule& r : rawRules()) {
            Rule rule;
            for (const char* marker : r.markers)
                rule.markers << QString::fromUtf8(marker);
            rule.label = QString::fromUtf8(r.label);
            m.insert(QString::fromUtf8(r.name), rule);
        }
        return m;
    }();
    return table;
}

const QSet<QString>& ambiguous() {
    static const QSet<QString> names{QStringLiteral("build"), QStringLiteral("dist"),
                                     QStringLiteral("target")};
    return names;
}

const QSet<QString>& compiledMarkers() {
    static const QSet<QString> names{QStringLiteral("CMakeLists.txt"), QStringLiteral("build.gradle"),
                                     QStringLiteral("build.gradle.kts"), QStringLiteral("Cargo.toml"),
                                     QStringLiteral("pom.xml")};
    return names;
}

QList<DevArtifact> find(const QString& root, ScanProgress& progress) {
    progress.setPhase(QStringLiteral("Ищу проекты…"));
    QByteArray top = QFile::encodeName(standardizedPath(root));
    if (top.isEmpty() || top.front() != '/') return {};
    Finder finder(top, progress);
    return finder.run(top);
}

std::optional<QDateTime> projectDate(const QString& project, const QSet<QString>& skipping) {
    const int fd =
        ::open(QFile::encodeName(project).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::vector<std::string> skipped;
    for (const QString& s : skipping)
        skipped.push_back(QFile::encodeName(s).toStdString());
    const std::unordered_set<std::string_view> skip(skipped.begin(), skipped.end());
    const auto date = projectDateAt(fd, listNames(fd), skip);
    ::close(fd);
    return date;
}

bool gitIgnored(const QString& name, const QString& project) {
    const int fd =
        ::open(QFile::encodeName(project).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool listed = gitIgnoredAt(fd, name);
    ::close(fd);
    return listed;
}

} // namespace DevArtifacts
