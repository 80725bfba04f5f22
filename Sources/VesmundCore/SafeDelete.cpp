#include "SafeDelete.h"

#include "ActionLog.h"
#include "DisplayText.h"
#include "Paths.h"
#include "Platform/FileErrors.h"
#include "Platform/FolderLock.h"
#include "Platform/ItemRoad.h"
#include "Platform/Names.h"
#include "Platform/TrashFolder.h"
#include "Platform/Volumes.h"
#include "Removal.h"
#include "Sizes.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

// MARK: Guarded deleters

namespace SafeDelete {

namespace {

QString lastComponent(const QString& url) {
    const QString p = standardizedPath(url);
    const QString name = p.mid(p.lastIndexOf(u'/') + 1);
    return name.isEmpty() ? p : name;
}

enum class Removal { trash, erase };

QString erasedErrorText(int err) {
    if (err == ESTALE) return Platform::roadFailureText({Platform::RoadFailure::itemChanged, 0});
    if (err == ENOENT) return Platform::roadFailureText({Platform::RoadFailure::gone, 0});
    return Platform::systemErrorText(err);
}

// The same as a failure's kind.
Failure erasedFailure(int err) {
    if (err == ESTALE) return {{}, Failure::Kind::itemChanged};
    if (err == ENOENT) return {{}, Failure::Kind::gone};
    return {{}, Failure::Kind::system, err};
}

// An item measured by the size rule; a folder part of which could not be read counts short, and its
// journal entry says so.
struct Measured {
    qint64 size = 0;
    std::optional<QString> note;
};
Measured measureAt(int dirfd, const QByteArray& name) {
    LinkRegistry links;
    int readError = 0;
    Measured m;
    m.size = allocatedSizeAt(dirfd, name.constData(), links, &readError);
    if (readError)
        m.note = partialSizeText() + QStringLiteral(" (") + Platform::systemErrorText(readError) + u')';
    return m;
}

Result run(const QStringList& urls, SafetyOperation op, const QList<QStringList>& groups,
           const SafetyContext& context, ActionLog& log, Removal removal, const SeenItems& seen) {
    using Kind = ActionLog::Kind;
    Result result;
    result.namePlaces(urls);
    // A name that was not valid UTF-8 cannot be reached through its text: it fails clearly instead of
    // being judged as vanished.
    QStringList judged, undecodable;
    QSet<QString> seenUndecodable;
    for (const QString& url : urls) {
        const QString p = standardizedPath(url);
        if (!isUndecodablePath(p))
            judged << url;
        else if (!seenUndecodable.contains(p)) {
            seenUndecodable.insert(p);
            undecodable << url;
        }
    }

    QHash<QString, SafetyGuard::JudgedItem> judgedItems;
    QSet<QString> checkRefused;
    const VetResult vetted = SafetyGuard::vetJudging(judged, op, groups, context, &judgedItems, seen, &checkRefused);
    result.refused = vetted.refused;
    SafetyGuard::KeptCopies keptCopies(groups, vetted.allowed, std::move(checkRefused), seen);
    int journalError = 0;
    const auto note = [&](Kind kind, const QString& path, std::optional<qint64> size = std::nullopt,
                          const std::optional<QString>& trashPath = std::nullopt,
                          const std::optional<QString>& text = std::nullopt) {
        const int err = log.record(kind, op, path, size, trashPath, text);
        if (err && !journalError) journalError = err;
    };
    for (const SafetyRefusal& r : vetted.refused)
        note(Kind::refused, standardizedPath(r.url), std::nullopt, std::nullopt, r.reason);

    const auto fail = [&](const QString& url, const QString& path, const QString& description, Failure why,
                          std::optional<qint64> size = std::nullopt, Kind kind = Kind::failed) {
        result.errors << result.lineName(url) + QStringLiteral(": ") + description;
        why.url = url;
        result.failed << why;
        note(kind, path, size, std::nullopt, description);
    };
    // What the road declined by itself (another item in the judged one's place, a link on the way, the
    // item gone) is journalled as a refusal: nothing failed, Kalvoro did not act.
    const auto declineOrFail = [&](const QString& url, const QString& path, const QString& description,
                                   bool declined, Failure why) {
        keptCopies.stays(judgedItems.value(url).canonical);
        fail(url, path, description, why, std::nullopt, declined ? Kind::refused : Kind::failed);
    };
    // Such a name is declined before anything is asked of the system: a refusal, like the road's own.
    for (const QString& url : undecodable)
        fail(url, standardizedPath(url), undecodableNameText(), {{}, Failure::Kind::refused}, std::nullopt,
             Kind::refused);

    // Where something is mounted: a folder holding a mount point is declined below. Read once, when
    // the first folder comes.
    // A Trash found busy is waited for once per batch; later items only try, so a lock held for ever
    // costs one wait, not one per item.
    int trashWaitMs = Platform::FolderLock::defaultWaitMs;
    std::optional<QStringList> mounts;
    const auto holdsAMount = [&mounts](const QString& canonicalFolder) {
        if (!mounts) mounts = Platform::mountPointsInside(QStringLiteral("/"));
        const QString inside = canonicalFolder + u'/';
        return std::any_of(mounts->cbegin(), mounts->cend(), [&](const QString& m) { return m.startsWith(inside); });
    };
    for (const QString& url : vetted.allowed) {
        // The standardised path is the one the guard judged: "a/link/../x" must not reach another x.
        const QString path = standardizedPath(url);
        const SafetyGuard::JudgedItem judgedItem = judgedItems.value(url);
        // What the search saw, when it said: the guard may have judged a newcomer under the same name.
        const auto saw = seen.constFind(url);
        const Platform::ItemIdentity identity = saw != seen.cend() ? *saw : judgedItem.identity;
        Platform::beforeAct(path);
        // Reached from "/" without following any link, and checked to be the item judged.
        Platform::OpenedItem item;
        const Platform::RoadResult road = Platform::openItem(judgedItem.canonical, &identity, item);
        if (road.failure != Platform::RoadFailure::none) {
            declineOrFail(url, path, Platform::roadFailureText(road), road.declined(),
                          {{}, failureKind(road.failure), road.error});
            continue;
        }
        // A disk or a folder mounted inside (a second view of folders that lie elsewhere) would go
        // along into the Trash, or be erased through: the folder stays whole.
        if (S_ISDIR(item.st.st_mode) && holdsAMount(judgedItem.canonical)) {
            declineOrFail(url, path,
                          QStringLiteral("внутри подключена другая папка или диск, Kalvoro ничего не тронул"), true,
                          {{}, Failure::Kind::refused});
            continue;
        }
        // The copy of its group that was to stay may have gone since the batch was judged.
        if (keptCopies.wouldTakeTheLast(judgedItem.canonical)) {
            const QString reason = QStringLiteral("последняя копия в группе одинаковых файлов");
            result.refused.append({url, reason});
            note(Kind::refused, path, std::nullopt, std::nullopt, reason);
            continue;
        }
        if (removal == Removal::trash) {
            const Platform::TrashMove moved =
                Platform::moveToTrash(item, identity, judgedItem.canonical, trashWaitMs);
            if (moved.busy) trashWaitMs = 0;
            if (!moved.ok) {
                // Declined for lying in the Trash already: no failure of the road's.
                declineOrFail(url, path, moved.error, moved.declined,
                              {{},
                               moved.failure == Platform::RoadFailure::none ? Failure::Kind::refused
                                                                            : failureKind(moved.failure),
                               moved.errorNumber});
                continue;
            }
            // Measured where it now lies, checked to be the judged item: nothing else is counted.
            const Measured size = measureAt(AT_FDCWD, QFile::encodeName(moved.trashPath));
            result.moved << url;
            const int err = log.recordTrashed(op, path, size.size, moved.trashPath, moved.item, moved.record,
                                              moved.deletionDate, size.note);
            if (err && !journalError) journalError = err;
        } else {
            // Taken aside first into a folder of our own: erased there, it can only be the judged item.
            Platform::PrivateFolder aside(item.parent);
            if (aside.error()) {
                fail(url, path, Platform::systemErrorText(aside.error()), {{}, Failure::Kind::system, aside.error()});
                continue;
            }
            const QString asidePath =
                judgedItem.canonical.left(judgedItem.canonical.lastIndexOf(u'/')) + u'/' +
                QFile::decodeName(aside.name());
            const Platform::RoadResult taken =
                Platform::takeItem(item, identity, aside.fd(), item.name, asidePath);
            if (taken.failure != Platform::RoadFailure::none) {
                declineOrFail(url, path, Platform::roadFailureText(taken), taken.declined(),
                              {{}, failureKind(taken.failure), taken.error});
                continue;
            }
            const Measured size = measureAt(aside.fd(), item.name);
            LinkRegistry erasedLinks;
            const EraseOutcome erased = eraseItemAt(aside.fd(), item.name.constData(), erasedLinks, &identity);
            if (erased.error) {
                // What could not be erased goes back to its place.
                QString back;
                if (const auto as = Platform::putBack(aside.fd(), item.name, item.parent, item.name)) {
                    if (*as != item.name)
                        back = QStringLiteral("; остаток возвращён под именем «") + QFile::decodeName(*as) +
                               QStringLiteral("»");
                } else {
                    back = QStringLiteral("; остаток лежит в «") + asidePath + QStringLiteral("»");
                }
                if (erased.removedAny) { // part of it is gone for good: the entry says so and carries what went
                    result.partlyErased.insert(url, erased.erased);
                    fail(url, path,
                         QStringLiteral("удалено не полностью, стёрто ") + formatBytes(erased.erased) +
                             QStringLiteral(": ") + erasedErrorText(erased.error) + back,
                         erasedFailure(erased.error), erased.erased);
                } else {
                    fail(url, path, erasedErrorText(erased.error) + back, erasedFailure(erased.error));
                }
                continue;
            }
            result.moved << url;
            note(Kind::erased, path, size.size, std::nullopt, size.note);
        }
    }
    result.journalMissed = journalError != 0;
    if (journalError) result.errors << journalMissedText(journalError);
    return result;
}

} // namespace

Failure::Kind failureKind(Platform::RoadFailure failure) {
    switch (failure) {
    case Platform::RoadFailure::pathChanged:
        return Failure::Kind::pathChanged;
    case Platform::RoadFailure::itemChanged:
        return Failure::Kind::itemChanged;
    case Platform::RoadFailure::contentChanged:
        return Failure::Kind::contentChanged;
    case Platform::RoadFailure::gone:
        return Failure::Kind::gone;
    case Platform::RoadFailure::none:
    case Platform::RoadFailure::system:
        break;
    }
    return Failure::Kind::system;
}

QString journalMissedText(int err) {
    return QStringLiteral("Журнал действий: не удалось записать (") + Platform::systemErrorText(err) +
           QStringLiteral("), эти удаления не вернуть из журнала");
}

void Result::namePlaces(const QStringList& urls) {
    QHash<QString, QSet<QString>> places; // name -> the items bearing it
    for (const QString& url : urls)
        places[lastComponent(url)].insert(standardizedPath(url));
    for (const QString& url : urls) {
        const QString path = standardizedPath(url);
        if (places.value(lastComponent(url)).size() < 2) continue;
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString folder = slash > 0 ? path.left(slash) : QStringLiteral("/");
        placedNames.insert(url, lastComponent(url) + QStringLiteral(" (") + shownPath(folder) + u')');
    }
}

QString Result::lineName(const QString& url) const {
    return placedNames.value(url, lastComponent(url));
}

QStringList Result::problems() const {
    QStringList out;
    for (const SafetyRefusal& r : refused)
        out << lineName(r.url) + QStringLiteral(": ") + r.reason;
    return out + errors;
}

Result trash(const QStringList& urls, SafetyOperation op, const QList<QStringList>& groups,
             const SafetyContext& context, ActionLog& log, const SeenItems& seen) {
    return run(urls, op, groups, context, log, Removal::trash, seen);
}

Result erase(const QStringList& urls, SafetyOperation op, const SafetyContext& context, ActionLog& log) {
    return run(urls, op, {}, context, log, Removal::erase, {});
}

} // namespace SafeDelete
