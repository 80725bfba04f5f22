#include "PhotosLibraryDuplicates.h"

#include "DupScan.h"
#include "DuplicateFinder.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <mutex>
#include <vector>

size_t qHash(const LibraryAsset& a, size_t seed) {
    return qHashMulti(seed, a.id, a.created.has_value(), a.created ? a.created->toMSecsSinceEpoch() : 0,
                      a.width, a.height, a.filename, a.size);
}

qint64 LibraryGroup::wasted() const {
    qint64 total = 0;
    for (qsizetype i = 1; i < assets.size(); ++i)
        total += assets[i].size;
    return total;
}

namespace PhotosLibraryDuplicates {

namespace {

LibraryAsset makeAsset(const Platform::PhotoAsset& image, Platform::PhotoLibrary& library) {
    const QList<Platform::PhotoResource> resources = library.resources(image.localIdentifier);
    LibraryAsset a;
    a.id = image.localIdentifier;
    a.created = image.creationDate;
    a.width = image.pixelWidth;
    a.height = image.pixelHeight;
    a.filename = resources.isEmpty() ? QStringLiteral("Снимок") : resources.first().originalFilename;
    a.size = resources.isEmpty() ? 0 : resources.first().fileSize.value_or(0);
    return a;
}

// Largest first; of equal sizes, the one whose name is not a copy's, then the older one.
bool keptBefore(const LibraryAsset& a, const LibraryAsset& b) {
    if (a.size != b.size) return a.size > b.size;
    const bool copyA = isCopyName(a.filename), copyB = isCopyName(b.filename);
    if (copyA != copyB) return copyB;
    // An undated picture shares the bucket of second 0: it counts as dated then.
    const auto ms = [](const LibraryAsset& x) { return x.created ? x.created->toMSecsSinceEpoch() : 0; };
    return ms(a) < ms(b);
}

} // namespace

bool isCopyName(const QString& filename) {
    // What file managers add to a copy's name: "X copy", "X copy 2", "X копия", "X копия 2",
    // "X (1)", "X (copy)". A name that merely ends in a number ("Screenshot 2") is no copy's.
    static const QRegularExpression copy(
        QStringLiteral("\\S(?:\\s+(?:copy|копия)(?:\\s+\\d+)?|\\s*\\((?:\\d+|copy|копия)\\))$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const qsizetype dot = filename.lastIndexOf(u'.');
    const QString stem = dot > 0 ? filename.left(dot) : filename;
    return copy.match(stem).hasMatch();
}

bool authorize(Platform::PhotoLibrary& library) {
    return library.requestAuthorization();
}

QString bucketKey(const Platform::PhotoAsset& asset) {
    // Whole seconds, the fraction cut toward zero.
    const qint64 seconds = asset.creationDate ? asset.creationDate->toMSecsSinceEpoch() / 1000 : 0;
    return QString::number(asset.pixelWidth) + u'x' + QString::number(asset.pixelHeight) + u'@' +
           QString::number(seconds);
}

QList<LibraryGroup> find(ScanProgress& progress, Platform::PhotoLibrary& library) {
    progress.setPhase(QStringLiteral("Читаю медиатеку…"));
    QHash<QString, qsizetype> index; // bucket key → position in `buckets`
    QList<QList<Platform::PhotoAsset>> buckets;
    library.enumerateImages([&](const Platform::PhotoAsset& image) {
        if (progress.isCancelled()) return false;
        const QString key = bucketKey(image);
        auto at = index.constFind(key);
        if (at == index.constEnd()) {
            at = index.insert(key, buckets.size());
            buckets.push_back({});
        }
        buckets[*at].push_back(image);
        progress.add(1, 0);
        return true;
    });
    library.tellUnreadable(progress);

    progress.setPhase(QStringLiteral("Сравниваю снимки…"));
    QList<LibraryGroup> groups;
    for (const QList<Platform::PhotoAsset>& bucket : buckets) {
        if (bucket.size() < 2) continue;
        if (progress.isCancelled()) return {};
        // Prints of the bucket, in parallel; an image without a picture has none.
        std::vector<std::optional<std::vector<float>>> prints(size_t(bucket.size()));
        std::mutex lock;
        DupScan::parallelFor(
            prints.size(), std::min<int>(DupScan::defaultThreads(), int(prints.size())), [&](size_t i) {
                if (progress.isCancelled()) return;
                auto p = library.featurePrint(bucket[qsizetype(i)].localIdentifier, printSide);
                std::lock_guard<std::mutex> g(lock);
                prints[i] = std::move(p);
            });
        if (progress.isCancelled()) return {};

        std::vector<char> used(prints.size(), 0);
        for (size_t i = 0; i < prints.size(); ++i) {
            if (used[i] || !prints[i]) continue;
            std::vector<size_t> members{i};
            for (size_t j = i + 1; j < prints.size(); ++j) {
                if (used[j] || !prints[j]) continue;
                // Each candidate is measured against the seed only; a failed measure is no match.
                const std::optional<float> d = library.distance(*prints[i], *prints[j]);
                if (d && *d < threshold) members.push_back(j);
            }
            if (members.size() < 2) continue;
            LibraryGroup group;
            for (size_t m : members) {
                used[m] = 1;
                group.assets.push_back(makeAsset(bucket[qsizetype(m)], library));
            }
            std::stable_sort(group.assets.begin(), group.assets.end(), keptBefore);
            groups.push_back(std::move(group));
        }
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const LibraryGroup& a, const LibraryGroup& b) { return a.wasted() > b.wasted(); });
    return groups;
}

Platform::PhotoChange deleteImages(const QStringList& ids, Platform::PhotoLibrary& library) {
    return library.deleteImages(ids);
}

Platform::PhotoChange deleteImages(const QStringList& ids, const QList<LibraryGroup>& groups,
                                   Platform::PhotoLibrary& library) {
    const QSet<QString> ticked(ids.begin(), ids.end());
    QSet<QString> held;
    Platform::PhotoChange stayed;
    for (const LibraryGroup& g : groups) {
        const auto isTicked = [&](const LibraryAsset& a) { return ticked.contains(a.id); };
        const auto holds = [&](const LibraryAsset& a) { return library.stillAsListed(a.id); };
        // A group ticked whole goes as the user chose; one with nothing ticked loses nothing.
        if (std::all_of(g.assets.begin(), g.assets.end(), isTicked) ||
            std::none_of(g.assets.begin(), g.assets.end(), isTicked))
            continue;
        bool kept = false;
        for (const LibraryAsset& a : g.assets)
            if (!isTicked(a) && holds(a)) {
                kept = true;
                break;
            }
        if (kept) continue;
        // None of the images left is the picture compared any more: a ticked one that is stays instead.
        for (const LibraryAsset& a : g.assets)
            if (isTicked(a) && !held.contains(a.id) && holds(a)) {
                held.insert(a.id);
                stayed.failed << a.id;
                stayed.problems << a.filename + QStringLiteral(": последняя копия в группе одинаковых снимков");
                break;
            }
    }
    QStringList rest;
    for (const QString& id : ids)
        if (!held.contains(id)) rest << id;
    Platform::PhotoChange change = library.deleteImages(rest);
    change.failed = stayed.failed + change.failed;
    change.problems = stayed.problems + change.problems;
    return change;
}

QImage thumbnail(const QString& id, qreal side, Platform::PhotoLibrary& library) {
    return library.requestImage(id, side);
}

} // namespace PhotosLibraryDuplicates
