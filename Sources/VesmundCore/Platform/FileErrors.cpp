#include "Platform/FileErrors.h"

#include <cerrno>
#include <cstring>

namespace Platform {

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
        return QStringLiteral("системная ошибка ") + QString::number(code) + QStringLiteral(" (") +
               QString::fromLocal8Bit(std::strerror(code)) + u')';
    }
}

} // namespace Platform
