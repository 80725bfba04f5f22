#pragma once
// A file's picture for a thumbnail, read by the bytes its name has on disk.
#include <QImage>
#include <QString>

namespace FilePreview {

// The picture in the file at `path` decoded to cover `pixels` on each side (HEIC/HEIF through
// libheif, the rest through Qt's readers); null when it is no regular file or cannot be read.
QImage read(const QString& path, int pixels);

// Whether `path` names a folder, the link itself when it is one. A name that is not valid UTF-8 is
// looked up by its bytes.
bool isFolder(const QString& path);

} // namespace FilePreview
