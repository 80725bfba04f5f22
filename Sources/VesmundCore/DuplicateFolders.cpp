#include "DuplicateFolders.h"

#include "DupScan.h"
#include "DuplicateFinderTesting.h"
#include "Platform/FolderContents.h"
#include "Platform/TreeWalker.h"

#include <QFile>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

const QSet<QString>& DuplicateFolders::ignoredNames() {
    static const QSet<QString> names = {QStringLiteral(".DS_Store"), QStringLiteral(".localized"),
                                        QStringLiteral(".Trash"), QStringLiteral("Icon\r")};
    return names;
}

namespace {

std::string join(const std::string& dir, const char* name) {
    std::string p = dir;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
}

// A name or link target as it goes into a key: its length first, so that no byte of it (a ":" or a
// line break, both allowed in names here) can pass for a separator and two different folders can
// never be written as the same text.
std::string field(const std::string& bytes) {
    return std::to_string(bytes.size()) + ':' + bytes;
}

std::string hexText(const DupScan::Digest& d) {
    return DupScan::hex(d).toStdString();
}

std::string shaText(std::vector<std::string>& lines) {
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return hexText(DupScan::sha256(QByteArray::fromStdString(text)));
}

struct File {
    std::string name;
    qint64 size;
};

// A file that has other names too: its data is freed only with the last of them.
struct LinkedFile {
    uint64_t dev, ino;
    uint64_t links;
    qint64 size;
};

struct Node {
    std::string path;
    std::string name;
    std::vector<int> children;
    std::vector<File> files;
    std::vector<std::string> links; // "l:" name ":" target, each as a field()
    std::vector<LinkedFile> linked; // its files that have other names too
    qint64 size = 0;
    qint64 unlinkedSize = 0; // of the files in its subtree that have no other name
    size_t linkedCount = 0;  // files in its subtree that have other names
    int fileCount = 0;
    std::string shape; // empty for a folder that could not be listed whole
    bool listed = false;
    bool complete = false; // it and everything below it were listed whole
    bool hasCloudOnly = false;
    qint64 modified = 0;
    uint64_t dev = 0, ino = 0; // the folder the walk listed: a move takes only it
    // What it held as the walk saw it, before any file was read: a move checks the kept folder and
    // every moved one still hold just that.
    Platform::ContentsRecord record;
    std::string content;  // memo
    size_t firstFile = 0; // index of its first file digest
};

// One folder as the walk builds it; flattened into Nodes afterwards.
struct WalkNode {
    Node node;
    bool failed = false;
    std::vector<std::unique_ptr<WalkNode>> children; // listing order
};

// Builds the tree on the walk's threads: each folder's own entries come from one thread, and a
// subfolder's enter() follows the visit() that let it in on that thread.
class TreeBuilder : public Platform::WalkVisitor {
  public:
    TreeBuilder(WalkNode& root, ScanProgress& progress) : root_(root), progress_(progress) {}

    void enter(Platform::WalkFolder& folder) override {
        auto* self = folder.parent ? static_cast<WalkNode*>(folder.parent->data)->children.back().get() : &root_;
        self->node.dev = folder.dev;
        self->node.ino = folder.ino;
        folder.data = self;
    }
    bool visit(Platform::WalkFolder& folder, const Platform::WalkEntry& e) override {
        if (Platform::isFolderBookkeeping(e.name)) return false;
        auto* self = static_cast<WalkNode*>(folder.data);
        Node& node = self->node;
        if (S_ISDIR(e.st.st_mode)) {
            auto child = std::make_unique<WalkNode>();
            child->node.name = e.name;
            child->node.modified = qint64(e.st.st_mtim.tv_sec);
            self->children.push_back(std::move(child));
            return true;
        }
        if (S_ISREG(e.st.st_mode)) {
            if (isDataless(e.st)) node.hasCloudOnly = true;
            node.files.push_back({e.name, qint64(e.st.st_size)});
            if (e.st.st_nlink > 1)
                node.linked.push_back({uint64_t(e.st.st_dev), uint64_t(e.st.st_ino), uint64_t(e.st.st_nlink),
                                       qint64(e.st.st_size)});
            node.record.addFile(e.name, e.st);
            ++folder.files;
            folder.bytes += qint64(e.st.st_size);
        } else if (S_ISLNK(e.st.st_mode)) {
            const std::string target = Platform::linkTarget(e.dirfd, e.name);
            node.record.addLink(e.name, target);
            node.links.push_back("l:" + field(e.name) + ":" + field(target));
        }
        return false;
    }
    void listed(Platform::WalkFolder& folder) override {
        static_cast<WalkNode*>(folder.data)->node.listed = true;
        if (folder.files && !progress_.isCancelled()) progress_.add(int(folder.files), folder.bytes);
    }
    void error(Platform::WalkFolder& folder, int err) override {
        static_cast<WalkNode*>(folder.data)->failed = true;
        progress_.addUnreadable(folder.path(), err);
    }

  private:
    WalkNode& root_;
    ScanProgress& progress_;
};

// The tree, walked in parallel, then laid out parents before children, so children always have the
// larger index.
std::vector<Node> buildTree(const QByteArray& rootBytes, const struct stat& rootStat, ScanProgress& progress) {
    std::vector<Node> nodes;
    WalkNode top;
    top.node.path = rootBytes.toStdString();
    top.node.modified = qint64(rootStat.st_mtim.tv_sec);
    TreeBuilder builder(top, progress);
    Platform::WalkOptions options;
    options.progress = &progress;
    options.followRoot = true; // a linked folder is searched, as it was chosen
    options.everyEntry = true; // links are part of a folder's shape
    Platform::walkTree(AT_FDCWD, top.node.path, builder, options);
    // Pre-order: each folder's children in listing order; paths built on the way. Children are moved
    // out before their folder goes, so no destructor recurses down a deep tree.
    struct Pending {
        std::unique_ptr<WalkNode> walked;
        int parent;
    };
    std::vector<Pending> stack;
    stack.push_back({std::make_unique<WalkNode>(std::move(top)), -1});
    while (!stack.empty()) {
        Pending p = std::move(stack.back());
        stack.pop_back();
        const int at = int(nodes.size());
        Node n = std::move(p.walked->node);
        n.complete = n.listed && !p.walked->failed;
        if (p.parent >= 0) {
            n.path = join(nodes[size_t(p.parent)].path, n.name.c_str());
            nodes[size_t(p.parent)].children.push_back(at);
        }
        nodes.push_back(std::move(n));
        for (auto it = p.walked->children.rbegin(); it != p.walked->children.rend(); ++it)
            stack.push_back({std::move(*it), at});
    }
    return nodes;
}

// Sizes and shapes bottom-up: names and sizes only, nothing is read yet.
void measureShapes(std::vector<Node>& nodes) {
    for (size_t i = nodes.size(); i-- > 0;) {
        Node& n = nodes[i];
        for (const File& f : n.files)
            n.size += f.size;
        n.unlinkedSize = n.size;
        for (const LinkedFile& l : n.linked)
            n.unlinkedSize -= l.size;
        n.linkedCount = n.linked.size();
        n.fileCount = int(n.files.size());
        for (int c : n.children) {
            n.size += nodes[size_t(c)].size;
            n.unlinkedSize += nodes[size_t(c)].unlinkedSize;
            n.linkedCount += nodes[size_t(c)].linkedCount;
            n.fileCount += nodes[size_t(c)].fileCount;
            n.hasCloudOnly = n.hasCloudOnly || nodes[size_t(c)].hasCloudOnly;
            n.record.addFolder(nodes[size_t(c)].name, nodes[size_t(c)].record);
            // A folder with a part that could not be read matches nothing: the part may differ.
            n.complete = n.complete && nodes[size_t(c)].complete;
        }
        if (!n.complete) continue;
        std::vector<std::string> lines;
        lines.reserve(n.files.size() + n.children.size() + n.links.size());
        for (const File& f : n.files)
            lines.push_back("f:" + field(f.name) + ":" + std::to_string(f.size));
        for (int c : n.children)
            lines.push_back("d:" + field(nodes[size_t(c)].name) + ":" + nodes[size_t(c)].shape);
        lines.insert(lines.end(), n.links.begin(), n.links.end());
        n.shape = shaText(lines);
    }
}

// Candidates in pre-order, bucketed by shape in the order each shape first appears; buckets of two or
// more.
std::vector<std::vector<int>> bucketByShape(const std::vector<Node>& nodes, qint64 minSize) {
    std::vector<std::vector<int>> shapeBuckets;
    {
        std::unordered_map<std::string, size_t> bucketOf;
        LookAlikes lookAlikes;
        std::vector<int> stack(nodes[0].children.rbegin(), nodes[0].children.rend());
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const Node& n = nodes[size_t(i)];
            stack.insert(stack.end(), n.children.rbegin(), n.children.rend());
            if (!n.complete || n.hasCloudOnly || n.size < minSize || n.fileCount < 1 || n.name.front() == '.')
                continue;
            // A folder whose path is not valid UTF-8 is offered, shown with the replacement mark; one
            // that shows like another entry is not: no text could tell them apart.
            if (lookAlikes.showsLikeAnother(QByteArray::fromStdString(n.path))) continue;
            const auto [it, fresh] = bucketOf.try_emplace(n.shape, shapeBuckets.size());
            if (fresh) shapeBuckets.emplace_back();
            shapeBuckets[it->second].push_back(i);
        }
        shapeBuckets.erase(std::remove_if(shapeBuckets.begin(), shapeBuckets.end(),
                                          [](const auto& b) { return b.size() < 2; }),
                           shapeBuckets.end());
    }
    return shapeBuckets;
}

// Every file below a folder whose shape matches another's is read once, in parallel; each such
// folder's firstFile tells where its digests start. False when the search was cancelled.
bool digestFiles(std::vector<Node>& nodes, const std::vector<std::vector<int>>& shapeBuckets, int threads,
                 ScanProgress& progress, std::vector<std::optional<DupScan::Digest>>& digests) {
    std::vector<int> needed;
    {
        std::vector<char> marked(nodes.size(), 0);
        std::vector<int> stack;
        for (const auto& bucket : shapeBuckets)
            for (int i : bucket)
                stack.push_back(i);
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            if (marked[size_t(i)]) continue;
            marked[size_t(i)] = 1;
            needed.push_back(i);
            for (int c : nodes[size_t(i)].children)
                stack.push_back(c);
        }
    }
    struct Work {
        int node;
        size_t file;
    };
    std::vector<Work> work;
    for (int i : needed) {
        nodes[size_t(i)].firstFile = work.size();
        for (size_t f = 0; f < nodes[size_t(i)].files.size(); ++f)
            work.push_back({i, f});
    }
    digests.resize(work.size());
    std::atomic<bool> stop{false};
    DupScan::parallelFor(work.size(), threads, [&](size_t k) {
        if (stop.load(std::memory_order_relaxed)) return;
        if (progress.isCancelled()) {
            stop = true;
            return;
        }
        const Node& n = nodes[size_t(work[k].node)];
        const File& f = n.files[work[k].file];
        digests[k] = DupScan::digestFile(QByteArray::fromStdString(join(n.path, f.name.c_str())),
                                         std::nullopt, f.size);
    });
    if (stop || progress.isCancelled()) return false;
    return true;
}

// A folder's content key, children first, each folder once.
const std::string& contentOf(std::vector<Node>& nodes, const std::vector<std::optional<DupScan::Digest>>& digests,
                             int top) {
    std::vector<std::pair<int, bool>> stack{{top, false}};
    while (!stack.empty()) {
        auto [i, childrenDone] = stack.back();
        stack.pop_back();
        Node& n = nodes[size_t(i)];
        if (!n.content.empty()) continue;
        if (!childrenDone) {
            stack.push_back({i, true});
            for (int c : n.children)
                if (nodes[size_t(c)].content.empty()) stack.push_back({c, false});
            continue;
        }
        std::vector<std::string> lines;
        for (size_t f = 0; f < n.files.size(); ++f) {
            const auto& d = digests[n.firstFile + f];
            // A file that cannot be read makes its folder match nothing.
            lines.push_back(
                "f:" + field(n.files[f].name) + ":" +
                (d ? hexText(*d) : QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()));
        }
        for (int c : n.children)
            lines.push_back("d:" + field(nodes[size_t(c)].name) + ":" + nodes[size_t(c)].content);
        lines.insert(lines.end(), n.links.begin(), n.links.end());
        n.content = shaText(lines);
    }
    return nodes[size_t(top)].content;
}

// What taking each folder of a group away frees when some of their files have other names: such a
// file's data goes only with its last name. The copies after the first are counted together, as they go
// together: a file whose every name lies in them counts once, for the first of them that holds a name
// of it; the first folder is counted alone. None when no file has another name.
std::vector<std::optional<qint64>> freeableOf(const std::vector<Node>& nodes, const std::vector<int>& members) {
    std::vector<std::optional<qint64>> out(members.size());
    if (std::all_of(members.begin(), members.end(), [&](int i) { return nodes[size_t(i)].linkedCount == 0; }))
        return out;
    struct Names {
        uint64_t inside = 0, links = 0;
        qint64 size = 0;
        size_t first = 0; // the member that holds its first name
    };
    auto count = [&](size_t from, size_t to) {
        std::map<std::pair<uint64_t, uint64_t>, Names> names;
        for (size_t m = from; m < to; ++m) {
            out[m] = nodes[size_t(members[m])].unlinkedSize;
            std::vector<int> stack{members[m]};
            while (!stack.empty()) {
                const Node& n = nodes[size_t(stack.back())];
                stack.pop_back();
                for (const LinkedFile& l : n.linked) {
                    Names& seen = names[{l.dev, l.ino}];
                    if (seen.inside++ == 0) seen.first = m;
                    seen.links = l.links;
                    seen.size = l.size;
                }
                stack.insert(stack.end(), n.children.begin(), n.children.end());
            }
        }
        for (const auto& [key, seen] : names)
            if (seen.inside >= seen.links) *out[seen.first] += seen.size;
    };
    count(0, 1);
    count(1, members.size());
    return out;
}

// The folders of each shape bucket grouped by content, one copy per folder (dev, ino), the copy that
// stays first. False when the search was cancelled.
bool groupByContent(std::vector<Node>& nodes, const std::vector<std::vector<int>>& shapeBuckets,
                    const std::vector<std::optional<DupScan::Digest>>& digests, ScanProgress& progress,
                    QList<DuplicateGroup>& groups) {
    for (const auto& bucket : shapeBuckets) {
        if (progress.isCancelled()) return false;
        std::vector<std::vector<int>> byContent;
        std::unordered_map<std::string, size_t> bucketOf;
        LookAlikes lookAlikes;
        for (int i : bucket) {
            const auto [it, fresh] = bucketOf.try_emplace(contentOf(nodes, digests, i), byContent.size());
            if (fresh) byContent.emplace_back();
            byContent[it->second].push_back(i);
        }
        for (auto& members : byContent) {
            // One folder shown at a second place (bound there) is one copy, at its first place.
            std::set<std::pair<uint64_t, uint64_t>> shown;
            members.erase(std::remove_if(members.begin(), members.end(),
                                         [&](int i) {
                                             return !shown.insert({nodes[size_t(i)].dev, nodes[size_t(i)].ino})
                                                         .second;
                                         }),
                          members.end());
            if (members.size() < 2) continue;
            DupScan::keptFirst(members.begin(), members.end(), [&](int i) { return nodes[size_t(i)].modified; });
            DuplicateGroup g;
            g.id = QStringLiteral("dir-") + QString::fromStdString(nodes[size_t(members.front())].content);
            g.size = nodes[size_t(members.front())].size;
            const std::vector<std::optional<qint64>> frees = freeableOf(nodes, members);
            for (size_t m = 0; m < members.size(); ++m) {
                const Node& n = nodes[size_t(members[m])];
                g.files.push_back({QFile::decodeName(QByteArray::fromStdString(n.path)),
                                   QDateTime::fromSecsSinceEpoch(n.modified, Qt::UTC), n.size});
                // With its birth: a folder deleted and made anew usually gets the same inode number.
                g.files.back().identity = Platform::withBirthAt(n.path.c_str(), {n.dev, n.ino});
                g.files.back().identity.contents = n.record.value();
                g.files.back().freeable = frees[m];
            }
            groups.push_back(std::move(g));
        }
    }
    return true;
}

// Only the outermost matches: a group with a folder inside another matched folder goes. The most
// wasteful first.
QList<DuplicateGroup> outermost(QList<DuplicateGroup>& groups) {
    QSet<QString> matched;
    for (const DuplicateGroup& g : groups)
        for (const DupFile& f : g.files)
            matched.insert(f.url);
    auto nested = [&](const DupFile& f) {
        QString p = f.url;
        while (true) {
            const qsizetype slash = p.lastIndexOf(u'/');
            if (slash <= 0) return false;
            p.truncate(slash);
            if (matched.contains(p)) return true;
        }
    };
    QList<DuplicateGroup> kept;
    for (DuplicateGroup& g : groups)
        if (std::none_of(g.files.begin(), g.files.end(), nested)) kept.push_back(std::move(g));
    std::stable_sort(kept.begin(), kept.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
        return a.wasted() > b.wasted();
    });
    return kept;
}

} // namespace

QList<DuplicateGroup> DuplicateFolders::find(const QString& folder, qint64 minSize, ScanProgress& progress) {
    return find(folder, minSize, progress, DupScan::defaultThreads());
}

QList<DuplicateGroup> DuplicateFolders::find(const QString& folder, qint64 minSize, ScanProgress& progress,
                                             int threads) {
    progress.setPhase(QStringLiteral("Изучаю папки…"));
    const QString root = standardizedPath(folder);
    if (!root.startsWith(u'/')) return {};
    const QByteArray rootBytes = QFile::encodeName(root);
    struct stat rootStat;
    if (::lstat(rootBytes.constData(), &rootStat) != 0) return {};

    std::vector<Node> nodes = buildTree(rootBytes, rootStat, progress);
    DupScan::collected();
    if (progress.isCancelled()) return {};
    measureShapes(nodes);
    const std::vector<std::vector<int>> shapeBuckets = bucketByShape(nodes, minSize);

    progress.setPhase(QStringLiteral("Сравниваю содержимое папок…"));
    if (progress.isCancelled()) return {};
    std::vector<std::optional<DupScan::Digest>> digests;
    if (!digestFiles(nodes, shapeBuckets, threads, progress, digests)) return {};
    QList<DuplicateGroup> groups;
    if (!groupByContent(nodes, shapeBuckets, digests, progress, groups)) return {};
    return outermost(groups);
}
