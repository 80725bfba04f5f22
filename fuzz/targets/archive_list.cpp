// An archive as the archive tool lists it (preview and the check before extracting), and a ZIP's
// central directory as the name reader takes it.
#include "Archives.h"
#include "Platform/ArchiveReader.h"
#include "Targets.h"

KALVORO_FUZZ_TARGET(archive_list) {
    static const QString file = Fuzz::scratch() + QLatin1String("/listed.zip");
    Fuzz::writeFile(file, QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    const auto listing = Archives::list(file);
    if (listing.ok() == listing.error.has_value()) Fuzz::fail("a listing both or neither listed and failed");
    if (listing.error && listing.error->message.isEmpty()) Fuzz::fail("a failure without a text");
    if (listing.value)
        for (const Archives::Entry& e : *listing.value)
            if (!QStringLiteral("-dlhcbps").contains(e.type)) Fuzz::fail("a member of no known type");
    for (const auto& record : Platform::ArchiveReader::zipDirectory(file))
        if (record.offset < -1 || record.offset >= qint64(size)) Fuzz::fail("a ZIP record outside the file");
}
