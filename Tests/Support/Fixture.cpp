/*
 * Gives each test its own folder tree in the real home's cache, with a home and a root inside, and
 * points HOME, XDG_DATA_HOME and VESMUND_ROOT at them until the destructor puts each variable back
 * as it was. The static helpers build what tests need in such trees: files, links, a full-disk
 * device, times, property lists, application bundles and a mountinfo table.
 */
#include "Fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>
#include <atomic>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

QString realHome() {
    // The real home, even while an enclosing fixture has replaced HOME.
    static const QString home = [] {
        // The variable comes first because QDir::homePath follows HOME, which a live fixture
        // points at its own tree; the static keeps the first answer.
        const QByteArray h = qgetenv("KALVORO_REAL_HOME");
        return h.isEmpty() ? QDir::homePath() : QString::fromLocal8Bit(h);
    }();
    return home;
}

// Builds a property-list node tree recursively: maps become dictionaries with UTF-8 keys, lists
// arrays, byte arrays data, all four integer types unsigned integers, and any other type its
// toString text.
plist_t toNode(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(v.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return plist_new_uint(v.toULongLong());
    case QMetaType::Double:
        return plist_new_real(v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return plist_new_data(b.constData(), uint64_t(b.size()));
    }
    case QMetaType::QVariantList: {
        plist_t a = plist_new_array();
        for (const QVariant& item : v.toList())
            plist_array_append_item(a, toNode(item));
        return a;
    }
    case QMetaType::QVariantMap: {
        plist_t d = plist_new_dict();
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            plist_dict_set_item(d, it.key().toUtf8().constData(), toNode(it.value()));
        return d;
    }
    default:
        return plist_new_string(v.toString().toUtf8().constData());
    }
}

// Gives the owner full rights on `dir` before listing it, since an unreadable folder cannot be
// listed, then recurses into every subfolder, hidden ones included, without following symbolic
// links.
void openUp(const QString& dir) {
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    const auto subs =
        QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& s : subs)
        openUp(dir + u'/' + s);
}

} // namespace

Fixture::Fixture() {
    static std::atomic<int> counter{0};
    // Process id, a per-process counter and eight random hex digits keep fixtures of concurrent
    // processes and of one process apart, e.g. .../kalvoro-tests/4242-0-1a2b3c4d.
    base_ = realHome() + QStringLiteral("/.cache/kalvoro-tests/") + QString::number(::getpid()) + u'-' +
            QString::number(counter++) + u'-' + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QDir().mkpath(home());
    QDir().mkpath(root());
    // Whether each variable was set is kept apart from its value so the destructor can unset one
    // that was absent instead of leaving it empty.
    hadHome_ = qEnvironmentVariableIsSet("HOME");
    oldHome_ = qgetenv("HOME");
    hadXdg_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    oldXdg_ = qgetenv("XDG_DATA_HOME");
    hadRoot_ = qEnvironmentVariableIsSet("VESMUND_ROOT");
    oldRoot_ = qgetenv("VESMUND_ROOT");
    // Set only when no enclosing fixture did, so nested fixtures still find the real home.
    if (qgetenv("KALVORO_REAL_HOME").isEmpty()) qputenv("KALVORO_REAL_HOME", realHome().toLocal8Bit());
    qputenv("HOME", QFile::encodeName(home()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home() + QLatin1String("/.local/share")));
    qputenv("VESMUND_ROOT", QFile::encodeName(root()));
}

Fixture::~Fixture() {
    auto restore = [](const char* name, bool had, const QByteArray& value) {
        if (had)
            qputenv(name, value);
        else
            qunsetenv(name);
    };
    restore("HOME", hadHome_, oldHome_);
    restore("XDG_DATA_HOME", hadXdg_, oldXdg_);
    restore("VESMUND_ROOT", hadRoot_, oldRoot_);
    // Tests may leave unwritable folders behind; open them up so the tree can go.
    openUp(base_);
    QDir(base_).removeRecursively();
    // Qt's removal stops at PATH_MAX: a deep tree a failed test left behind goes through rm.
    if (QFileInfo::exists(base_))
        QProcess::execute(QStringLiteral("/bin/rm"), {QStringLiteral("-rf"), base_});
}

QString Fixture::homePath(const QString& rel) const {
    // A leading slash means a path inside the root: homePath("/Applications") equals
    // rootPath("/Applications"), while "Documents/a" lands under the home.
    return rel.startsWith(u'/') ? rootPath(rel) : home() + u'/' + rel;
}
QString Fixture::rootPath(const QString& macPath) const {
    return root() + macPath;
}

QString Fixture::mkdirs(const QString& path) {
    QDir().mkpath(path);
    return path;
}

QString Fixture::writeFile(const QString& path, qint64 size) {
    QByteArray data(size, 'x');
    return writeFile(path, data);
}

// Parent folders are made first; when the file cannot be opened nothing is written, yet the path
// is returned all the same.
QString Fixture::writeFile(const QString& path, const QByteArray& content) {
    mkdirs(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(content);
        f.close();
    }
    return path;
}

// ftruncate sets the length without writing data, so on filesystems with holes the file takes far
// fewer blocks than its size.
QString Fixture::sparseFile(const QString& path, qint64 size) {
    mkdirs(QFileInfo(path).path());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        if (::ftruncate(fd, size) != 0) {
        }
        ::close(fd);
    }
    return path;
}

QString Fixture::allocatedFile(const QString& path, qint64 size) {
    mkdirs(QFileInfo(path).path());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return {};
    // posix_fallocate reserves the blocks; an empty string tells callers it could not, e.g. for
    // lack of space or support.
    const bool reserved = ::posix_fallocate(fd, 0, size) == 0;
    ::close(fd);
    return reserved ? path : QString();
}

QString Fixture::hardLink(const QString& existing, const QString& newPath) {
    mkdirs(QFileInfo(newPath).path());
    ::link(QFile::encodeName(existing).constData(), QFile::encodeName(newPath).constData());
    return newPath;
}

QString Fixture::symlink(const QString& target, const QString& linkPath) {
    mkdirs(QFileInfo(linkPath).path());
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()) != 0) {
    }
    return linkPath;
}

// Makes a character device with /dev/full's device number, where every write fails for lack of
// space; when that cannot be done, a symbolic link to /dev/full takes its place.
QString Fixture::fullDisk(const QString& path) {
    mkdirs(QFileInfo(path).path());
    struct stat st;
    if (::stat("/dev/full", &st) != 0 ||
        ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, st.st_rdev) != 0)
        symlink(QStringLiteral("/dev/full"), path);
    return path;
}

// Rewrites a file in place and sets its modification time one second past the old one, so the
// change shows even within the same second; false when the file was missing, the write fell short,
// the times failed or the inode changed.
bool Fixture::writeOver(const QString& path, const QByteArray& content) {
    const QByteArray bytes = QFile::encodeName(path);
    struct stat before {};
    if (::stat(bytes.constData(), &before) != 0) return false;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size()) return false;
    f.close();
    const struct timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
    struct stat after {};
    return ::utimensat(AT_FDCWD, bytes.constData(), times, 0) == 0 && ::stat(bytes.constData(), &after) == 0 &&
           after.st_ino == before.st_ino;
}

void Fixture::setTimes(const QString& path, const QDateTime& modified, const QDateTime& accessed) {
    struct timespec ts[2];
    // Access time defaults to the modification time; sub-second parts are dropped, and a symbolic
    // link gets its own times, not its target's.
    const QDateTime a = accessed.isValid() ? accessed : modified;
    ts[0].tv_sec = a.toSecsSinceEpoch();
    ts[0].tv_nsec = 0;
    ts[1].tv_sec = modified.toSecsSinceEpoch();
    ts[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), ts, AT_SYMLINK_NOFOLLOW);
}

void Fixture::writePlist(const QString& path, const QVariantMap& dict, PlistFormat format) {
    plist_t node = toNode(dict);
    char* out = nullptr;
    uint32_t len = 0;
    if (format == PlistFormat::binary)
        plist_to_bin(node, &out, &len);
    else
        plist_to_xml(node, &out, &len);
    writeFile(path, QByteArray(out, int(len)));
    // plist_free on the root frees the whole tree toNode built; the serialised buffer is freed on
    // its own.
    free(out);
    plist_free(node);
}

QString Fixture::makeApp(const QString& bundlePath, const QString& bundleID, const QVariantMap& extra,
                         PlistFormat format, const QString& executable) {
    // The bundle's name without extension names the plist entries and the executable, e.g.
    // /a/Foo.app gives Contents/MacOS/Foo; these keys override any in `extra`.
    const QString name = QFileInfo(bundlePath).completeBaseName();
    QVariantMap dict = extra;
    if (!bundleID.isEmpty()) dict.insert(QStringLiteral("CFBundleIdentifier"), bundleID);
    dict.insert(QStringLiteral("CFBundleName"), name);
    dict.insert(QStringLiteral("CFBundleExecutable"), name);
    writePlist(bundlePath + QLatin1String("/Contents/Info.plist"), dict, format);
    const QString exe = bundlePath + QLatin1String("/Contents/MacOS/") + name;
    mkdirs(QFileInfo(exe).path());
    // Either a copy of `executable` or a script that exits 0; both get mode 0755.
    if (!executable.isEmpty()) {
        QFile::copy(executable, exe);
    } else {
        writeFile(exe, QByteArray("#!/bin/sh\nexit 0\n"));
    }
    ::chmod(QFile::encodeName(exe).constData(), 0755);
    return bundlePath;
}

qint64 Fixture::blocksOf(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    // st_blocks counts 512-byte units; lstat measures a symbolic link itself.
    return qint64(st.st_blocks) * 512;
}

// Each entry gives device, mounted root and mount point, with {home} replaced by the canonical
// home; ids start at 20, each parent one lower, e.g. "8:1 / {home}" becomes "20 19 8:1 /
// /real/home rw,relatime - ext4 /dev/x rw".
void Fixture::writeMountInfo(const QStringList& mounts) const {
    const QString canonicalHome = QFileInfo(home()).canonicalFilePath();
    QByteArray info;
    int id = 20;
    for (QString line : mounts) {
        line.replace(QLatin1String("{home}"), canonicalHome);
        const QStringList f = line.split(QLatin1Char(' '));
        info += QByteArray::number(id) + ' ' + QByteArray::number(id - 1) + ' ' + f[0].toUtf8() + ' ' +
                f[1].toUtf8() + ' ' + f[2].toUtf8() + " rw,relatime - ext4 /dev/x rw\n";
        ++id;
    }
    writeFile(base() + QLatin1String("/proc/self/mountinfo"), info);
}
