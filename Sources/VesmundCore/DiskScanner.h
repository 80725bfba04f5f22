#pragma once
#include "Common.h"

#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// One node of the disk map's size tree. Nodes are shared by identity (tree, drill-down position,
// hover, basket); parents own their children, children point back weakly.
class FileNode : public std::enable_shared_from_this<FileNode> {
  public:
    FileNode(QString name, QString url, bool isDirectory, bool isAggregate, qint64 size = 0,
             qint64 fileCount = 0);
    ~FileNode();
    FileNode(const FileNode&) = delete;
    FileNode& operator=(const FileNode&) = delete;

    const QString name;
    const QString url;
    const bool isDirectory;
    const bool isAggregate;
    qint64 size = 0;
    qint64 fileCount = 0;
    std::vector<std::shared_ptr<FileNode>> children; // largest first
    std::weak_ptr<FileNode> parent;
    // What the scan met at `url` (none for an aggregate): a removal takes only that item.
    Platform::ItemIdentity identity;

    std::shared_ptr<FileNode> parentNode() const { return parent.lock(); }
    // size / parent's size; 1.0 without a parent or when the parent is below one byte.
    double share() const;
    // Detaches the node after its item left the disk: out of the parent's children, its size and
    // file count taken off every ancestor. Does nothing without a parent.
    void removeFromTree();
};
using FileNodePtr = std::shared_ptr<FileNode>;

// Measures one folder or volume into a FileNode tree without leaving the allowed devices, never
// following symbolic links, counting hard links once and cloud-only files as 0 bytes.
class DiskScanner {
  public:
    // Blocks until done or cancelled; a cancelled scan returns a consistent partial tree.
    static FileNodePtr scan(const QString& root, qint64 minFileNodeSize, ScanProgress& progress);

    struct Options {
        int threads = 0; // 0: one per core, at most 8; 1 walks on the calling thread alone
        std::optional<std::set<uint64_t>> devices; // replaces the allowed device set
    };
    static FileNodePtr scan(const QString& root, qint64 minFileNodeSize, ScanProgress& progress,
                            const Options& options);

    // Folders the walk never enters, compared with the full path as the walk builds it.
    static QSet<QString> skippedPaths();
    // The devices a scan of `root` may enter: those of the root, "/" and the home folder, or the
    // root's alone when it lies in an external-volume folder. Kernel pseudo file systems never count.
    static std::set<uint64_t> allowedDevices(const QString& root);
    // "Macintosh HD" for "/", otherwise the last path component.
    static QString rootName(const QString& root);
};

// Figures of a scanned volume root.
struct VolumeInfo {
    QString name;
    qint64 total = 0;
    qint64 used = 0;
    qint64 visible = 0;
    qint64 purgeable = 0;
    bool operator==(const VolumeInfo&) const = default;

    // What the volumes layer reports about the volume holding a location.
    struct Facts {
        std::optional<QString> volumePath;
        std::optional<QString> name;
        std::optional<qint64> total;
        std::optional<qint64> available;
        std::optional<qint64> availableForImportantUsage;
        // Free bytes the file system keeps for the superuser: not available, and holding no files.
        std::optional<qint64> reserved;
    };
    // Figures only when `url` is the root of its volume; none otherwise.
    static std::optional<VolumeInfo> make(const QString& url, qint64 visible);
    // `alongside`: the other volumes whose files the scan of `url` counted; their capacity joins the
    // figures (one whose total or available bytes are unknown is left out).
    static std::optional<VolumeInfo> make(const QString& url, qint64 visible, const std::optional<Facts>& facts,
                                          const QList<Facts>& alongside = {});
    // The volumes other than its own that a scan of `url` walks: for "/", the volume holding the home
    // folder when it is another one (the data volume beside the system's; its place given is the home
    // folder); none for any other place.
    static QList<Facts> walkedAlongside(const QString& url);
};

// A mounted, browsable volume offered as a scan target.
struct MountedDisk {
    QString url;
    QString name;
    qint64 total = 0;
    qint64 free = 0;
    // Bytes in use, where the volume tells them apart from the superuser's reserve; else all that is
    // not free counts as used.
    std::optional<qint64> used;
    bool operator==(const MountedDisk&) const = default;
    // The share of the volume's room for files that is taken (the card's bar).
    double usedShare() const;

    struct Facts {
        QString path;
        bool readable = true;
        std::optional<QString> name;
        std::optional<qint64> total;
        std::optional<qint64> available;
        std::optional<bool> browsable;
        std::optional<qint64> used;
    };
    static QList<MountedDisk> all();
    // The selection and naming rules applied to the volumes in the order they are reported.
    static QList<MountedDisk> make(const QList<Facts>& volumes);
};
