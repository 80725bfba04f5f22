/*
 * Turns system error numbers into the user-facing Russian texts used for file operations. For
 * write errors, ENOSPC gets one extra check of the disk's statvfs figures, which tells a disk with
 * no inodes left apart from a disk whose blocks are all taken. diskOf supplies those figures for a
 * path that may not exist yet by asking its nearest existing ancestor folder.
 */
#include "Platform/FileErrors.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace Platform {

// Some codes share one text (EACCES with EPERM, EEXIST with ENOTEMPTY, EMFILE with ENFILE); any
// unlisted code falls through to the default.
QString systemErrorText(int code) {
    switch (code) {
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав доступа");
    case ENOENT:
        return QStringLiteral("файл или папка не найдены");
    case EEXIST:
    case ENOTEMPTY:
        return QStringLiteral("объект с таким именем уже существует");
    case ENOSPC:
        return QStringLiteral("на диске недостаточно места");
    case EDQUOT:
        return QStringLiteral("превышена квота на диске");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя");
    case EXDEV:
        return QStringLiteral("нельзя переместить на другой диск");
    case ENOTDIR:
        return QStringLiteral("часть пути не является папкой");
    case EISDIR:
        return QStringLiteral("это папка");
    case EFBIG:
        return QStringLiteral("файл слишком большой");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов");
    case ENOMEM:
        return QStringLiteral("недостаточно памяти");
    case EBUSY:
        return QStringLiteral("объект занят");
    case ELOOP:
        return QStringLiteral("слишком много символических ссылок");
    case ESTALE: // what the walks say of a folder that is not the one listed
        return QStringLiteral("объект заменён или на его место подключён другой диск или папка");
    default:
        // Unlisted codes show their number and strerror's text, decoded from the local 8-bit
        // encoding.
        return QStringLiteral("системная ошибка ") + QString::number(code) + QStringLiteral(" (") +
               QString::fromLocal8Bit(std::strerror(code)) + u')';
    }
}

namespace {

// A file system without a fixed number of inodes reports none at all (f_files 0).
QString diskText(int code, const struct statvfs* disk) {
    // Inode exhaustion is reported only if the disk has a fixed inode count, none are free for
    // unprivileged users and blocks remain. For example, f_files 1000, f_favail 0 and f_bavail 50
    // gives this text; a null disk or any other code gets the plain one.
    if (code == ENOSPC && disk && disk->f_files > 0 && disk->f_favail == 0 && disk->f_bavail > 0)
        return QStringLiteral("на диске не осталось места для новых файлов");
    return systemErrorText(code);
}

} // namespace

QString writeErrorText(int code, int fd) {
    struct statvfs disk;
    // fstatvfs runs only for ENOSPC; if it fails, the null pointer keeps the plain text.
    return diskText(code, code == ENOSPC && ::fstatvfs(fd, &disk) == 0 ? &disk : nullptr);
}

QString writeErrorTextAt(int code, const QString& path) {
    struct statvfs disk;
    return diskText(code, code == ENOSPC && diskOf(path, disk) ? &disk : nullptr);
}

bool diskOf(const QString& path, struct statvfs& disk) {
    QString probe = path;
    // Each failed statvfs moves up to the parent folder, so "/a/b/new.txt" with b missing tries
    // it, then "/a/b", then "/a". The parent of "/" is itself, which ends the climb with false.
    while (::statvfs(QFile::encodeName(probe).constData(), &disk) != 0) {
        const QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe) return false;
        probe = parent;
    }
    return true;
}

} // namespace Platform
