// A picture file as the photo finders read it: its header facts, its EXIF block (read by our own
// TIFF walk) and a small decode, with the orientation taken from the same block.
#include "Platform/Picture.h"
#include "Targets.h"

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

KALVORO_FUZZ_TARGET(picture) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)Platform::exifDate(bytes);
    const QString path = Fuzz::scratch() + QStringLiteral("/picture");
    Fuzz::writeFile(path, bytes);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fuzz::fail("the written picture cannot be opened");
    (void)Platform::readPictureInfo(fd);
    ::close(fd);
    const QImage image = Platform::decodeReduced(path, 64);
    if (!image.isNull() && std::max(image.width(), image.height()) > 64) Fuzz::fail("decoded above the bound");
}
