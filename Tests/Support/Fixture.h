#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

// A fresh fixture home and fixture system root under ~/.cache/kalvoro-tests/, never under /tmp or
// /var (the guard refuses both). While the object lives, HOME, XDG_DATA_HOME and VESMUND_ROOT point
// into it; the destructor restores them and removes the tree.
class Fixture {
  public:
    Fixture();
    ~Fixture();
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    QString base() const { return base_; }
    QString home() const { return base_ + QLatin1String("/home"); }
    QString root() const { return base_ + QLatin1String("/root"); }
    // home() + "/" + rel, or root() + "/" + rel for a path starting with "/".
    QString homePath(const QString& rel) const;
    QString rootPath(const QString& macPath) const;

    // Makes the folder and its parents; returns its path.
    static QString mkdirs(const QString& path);
    // Writes a file (making its parents) with `size` bytes of data, or with `content`.
    static QString writeFile(const QString& path, qint64 size = 0);
    static QString writeFile(const QString& path, const QByteArray& content);
    // A file of logical length `size` with no data blocks.
    static QString sparseFile(const QString& path, qint64 size);
    // A file whose `size` bytes of blocks are reserved without writing them: a real allocated size,
    // made at once. An empty path when they cannot be reserved.
    static QString allocatedFile(const QString& path, qint64 size);
    static QString hardLink(const QString& existing, const QString& newPath);
    static QString symlink(const QString& target, const QString& linkPath);
    // A file standing for a full disk: a device like /dev/full, where every write fails with ENOSPC
    // (made where the test may make devices, as root; else a link to /dev/full).
    static QString fullDisk(const QString& path);
    // Writes `content` through the file's own inode (as `cp` over a file does), dated a second after
    // its former modification time whatever the clock's grain. False when it could not.
    static bool writeOver(const QString& path, const QByteArray& content);
    // Sets access and modification times.
    static void setTimes(const QString& path, const QDateTime& modified, const QDateTime& accessed = {});

    // A fake application bundle: Contents/Info.plist (XML or binary) with CFBundleIdentifier and
    // CFBundleName plus `extra` keys, and an executable Contents/MacOS/<name> (a copy of `executable`
    // when given, else a small script).
    enum class PlistFormat { xml, binary };
    static QString makeApp(const QString& bundlePath, const QString& bundleID, const QVariantMap& extra = {},
                           PlistFormat format = PlistFormat::xml, const QString& executable = {});
    // Writes a property list file.
    static void writePlist(const QString& path, const QVariantMap& dict,
                           PlistFormat format = PlistFormat::xml);

    // Allocated bytes of a path as du would count one file (st_blocks × 512).
    static qint64 blocksOf(const QString& path);

    // Writes base()/proc/self/mountinfo (for VESMUND_PROC_ROOT=base()/proc) from lines
    // "major:minor root mountpoint", "{home}" standing for the canonical home.
    void writeMountInfo(const QStringList& mounts) const;

  private:
    QString base_;
    QByteArray oldHome_, oldXdg_, oldRoot_;
    bool hadHome_ = false, hadXdg_ = false, hadRoot_ = false;
};
