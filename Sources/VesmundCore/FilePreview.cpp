#include "FilePreview.h"

#include "Common.h"
#include "Platform/Picture.h"

#include <QFile>
#include <QImageReader>
#include <QScopeGuard>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The bytes on disk a thumbnail's text names: a name that is not valid UTF-8 shows the replacement
// mark, and its text reaches nothing. None when the text could name several entries or none.
std::optional<QByteArray> thumbnailPath(const QString& url) {
    if (!url.contains(QChar::ReplacementCharacter)) return QFile::encodeName(url);
    return rawPathOf(url);
}
} // namespace

namespace FilePreview {

QImage read(const QString& url, int pixels) {
    // Opened once and read through the open file, only when it is a regular file: a pipe put in
    // the file's place would hold this thread of the shared pool for as long as no one writes.
    // A name that is not valid UTF-8 is opened by its bytes.
    const bool odd = url.contains(QChar::ReplacementCharacter);
    const std::optional<QByteArray> raw = thumbnailPath(url);
    if (!raw) return QImage();
    const int fd = ::open(raw->constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (odd ? O_NOFOLLOW : 0));
    if (fd < 0) return QImage();
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat st;
    QFile file;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return QImage();
    // HEIC/HEIF has no Qt reader here: libheif decodes it.
    if (Platform::looksLikeHeif(file.read(64)))
        return Platform::decodeReduced(odd ? QStringLiteral("/proc/self/fd/") + QString::number(fd) : url,
                                       pixels, true);
    if (!file.seek(0)) return QImage();
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    if (!reader.canRead()) return QImage();
    const QSize size = reader.size();
    if (size.isValid()) reader.setScaledSize(size.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding));
    return reader.read();
}

bool isFolder(const QString& path) {
    const std::optional<QByteArray> raw = thumbnailPath(path);
    struct stat st;
    return raw && ::lstat(raw->constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace FilePreview
