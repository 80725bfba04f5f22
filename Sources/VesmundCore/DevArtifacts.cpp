#include "DevArtifacts.h"

#include "Platform/TreeWalker.h"
#include "Platform/Volumes.h"

#include <QFile>
#include <QStringDecoder>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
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

// One folder's entry names, every kind.
std::vector<std::string> listNames(int fd) {
    std::vector<std::string> names;
    DirReader reader(fd, ".");
    const char* name;
    unsigned char type;
    while (reader.next(name, type))
        names.emplace_back(name);
    return names;
}

// One walk through the one walker: a folder's entries are judged once all of them are listed (a
// marker may come after the folder it proves), and found folders are measured on a few workers while
// the walk goes on. Callbacks run on the walker's threads.
class Finder : public Platform::WalkVisitor {
  public:
    explicit Finder(ScanProgress& progress) : progress_(progress) {
        pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
    }

    QList<DevArtifact> run(const QByteArray& root) {
        // A file system shown a second time inside the tree (a bind mount, the same disk mounted
        // twice) shows the same projects again: only its first place is searched.
        for (const QString& again : Platform::repeatedMountsInside(QFile::decodeName(root)))
            repeated_.insert(QFile::encodeName(again).toStdString());
        Platform::WalkOptions options;
        options.progress = &progress_;
        options.followRoot = true;
        options.everyEntry = true; // a marker may be any kind of entry
        Platform::walkTree(AT_FDCWD, root.toStdString(), *this, options);
        pool_.waitForDone();
        std::vector<const Slot*> found;
        for (const Slot& s : slots_)
            if (s.keep) found.push_back(&s);
        // Walk order: that of a one-thread walk that goes into a folder where it meets it.
        std::sort(found.begin(), found.end(),
                  [](const Slot* a, const Slot* b) { return a->place < b->place; });
        QList<DevArtifact> out;
        for (const Slot* s : found) {
            // Nothing whose path is not text is offered: it could not be moved by that text. The
            // search says it could not take it, so the list does not read as all there is.
            if (!s->undecodable.isEmpty())
                progress_.addUnreadable(s->undecodable.toStdString(), EILSEQ);
            else
                out.push_back(s->artifact);
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const DevArtifact& a, const DevArtifact& b) { return a.size > b.size; });
        return out;
    }

    void enter(Platform::WalkFolder& folder) override {
        if (folder.parent) {
            auto* parent = static_cast<Listing*>(folder.parent->data);
            if (parent->expecting >= 0) parent->candidates[size_t(parent->expecting)].child = &folder;
            parent->expecting = -1;
        }
        folder.data = new Listing;
    }

    bool visit(Platform::WalkFolder& folder, const Platform::WalkEntry& e) override {
        auto* listing = static_cast<Listing*>(folder.data);
        listing->names.emplace_back(e.name);
        if (!S_ISDIR(e.st.st_mode)) return false;
        const std::string_view name(e.name);
        if (!repeated_.empty()) {
            std::string path = folder.path();
            if (path.empty() || path.back() != '/') path += '/';
            if (repeated_.count(path.append(name))) return false;
        }
        // Walked unless it proves to be a found folder: deep enough, not the root's own Library, not
        // hidden, no bundle, no Photos library.
        const bool walkable = folder.depth + 1 <= maxDepth && !(!folder.parent && name == "Library") &&
                              name.front() != '.' && name.find(".app") == std::string_view::npos &&
                              !name.ends_with(".photoslibrary");
        if (const RawRule* rule = ruleFor(name)) {
            listing->candidates.push_back({std::string(name), e.index, rule, nullptr, Platform::identityOf(e.st)});
            if (walkable) listing->expecting = int(listing->candidates.size()) - 1;
        }
        return walkable;
    }

    void listed(Platform::WalkFolder& folder) override {
        auto* listing = static_cast<Listing*>(folder.data);
        if (!listing->candidates.empty()) judge(folder, *listing);
        listing->names = {};
        listing->candidates = {};
    }

    void leave(Platform::WalkFolder& folder) override { delete static_cast<Listing*>(folder.data); }

    void error(Platform::WalkFolder& folder, int err) override {
        progress_.addUnreadable(folder.path(), err);
    }

  private:
    struct Candidate {
        std::string name;
        size_t index;
        const RawRule* rule;
        Platform::WalkFolder* child; // when it is walked unless found
        Platform::ItemIdentity listed; // as listed, no birth: kept when the folder cannot be opened
    };
    struct Listing {
        std::vector<std::string> names; // every entry, for the markers and the project's date
        std::vector<Candidate> candidates;
        int expecting = -1; // the candidate whose enter() comes next
    };
    struct Slot {
        DevArtifact artifact;
        bool keep = false;
        QByteArray undecodable; // the path, when it is not text
        std::vector<uint32_t> place; // positions in the listings from the top
    };

    void judge(Platform::WalkFolder& folder, const Listing& listing) {
        const std::unordered_set<std::string_view> siblings(listing.names.begin(), listing.names.end());
        const auto has = [&siblings](const char* n) { return siblings.count(n) > 0; };
        const std::string path = folder.path();
        int fd = -1;
        std::optional<std::optional<QDateTime>> touched; // worked out once per project
        for (const Candidate& c : listing.candidates) {
            const RawRule* rule = c.rule;
            if (!rule->markers.empty() && std::none_of(rule->markers.begin(), rule->markers.end(), has))
                continue;                      // no proof: an ordinary folder
            if (c.child) c.child->skip = true; // found folders are never entered
            if (fd < 0) {
                fd = folder.open();
                if (fd < 0) {
                    progress_.addUnreadable(path, errno);
                    return;
                }
            }
            const bool compiled = c.name != "dist" && !rule->markers.empty() &&
                                  std::any_of(rule->markers.begin(), rule->markers.end(),
                                              [&](const char* m) { return isCompiledMarker(m) && has(m); });
            if (isAmbiguous(c.name) && !compiled && !gitIgnoredAt(fd, QString::fromStdString(c.name)))
                continue;

            QByteArray childPath = QByteArray::fromStdString(path);
            if (!childPath.endsWith('/')) childPath += '/';
            childPath += QByteArray::fromStdString(c.name);
            const auto url = decoded(childPath);
            if (!touched) touched.emplace(projectDateAt(fd, listing.names, ruleNames()));
            const qsizetype lastSlash = qsizetype(path.rfind('/'));
            Slot* slot;
            {
                std::lock_guard g(lock_);
                slot = &slots_.emplace_back();
            }
            slot->place.push_back(uint32_t(c.index));
            for (const Platform::WalkFolder* f = &folder; f->parent; f = f->parent)
                slot->place.push_back(uint32_t(f->index));
            std::reverse(slot->place.begin(), slot->place.end());
            if (url)
                slot->artifact.url = *url;
            else
                slot->undecodable = childPath; // measured all the same: told only if it would be listed
            slot->artifact.project =
                QFile::decodeName(QByteArray::fromStdString(path.substr(size_t(lastSlash + 1))));
            slot->artifact.kind = QString::fromUtf8(rule->label);
            slot->artifact.projectTouched = *touched;
            slot->artifact.autoSafe = !isAmbiguous(c.name);
            measure(fd, c, slot, childPath);
        }
        if (fd >= 0) ::close(fd);
    }

    // Measures one found folder (at `path`) by the size rule, on a worker when it can be opened. The
    // folder measured is the one the list names: a move checks that it still stands there.
    void measure(int parentFd, const Candidate& c, Slot* slot, const QByteArray& path) {
        const int fd = ::openat(parentFd, c.name.c_str(), kOpenFlags);
        if (fd < 0) {
            // A folder closed to the user measures nothing: the search says it could not read it.
            if (errno == EACCES || errno == EPERM || errno == EIO) progress_.addUnreadable(path.toStdString(), errno);
            slot->artifact.identity = c.listed;
            finish(slot, allocatedSizeAt(parentFd, c.name.c_str(), links_));
            return;
        }
        pending_.acquire(); // a bounded number of open folders wait for a worker
        pool_.start([this, fd, slot] {
            if (!progress_.isCancelled()) {
                const auto identity = Platform::identityOfOpened(fd);
                if (identity) slot->artifact.identity = *identity;
                finish(slot, identity ? directoryUsageAt(fd, ".", identity->dev, links_) : 0);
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
    std::unordered_set<std::string> repeated_; // mount points that show a file system again
    LinkRegistry links_;
    std::mutex lock_;        // slots_
    std::deque<Slot> slots_; // elements stay in place while workers fill them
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
    Finder finder(progress);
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
