// One page of the Disk's file listing, as the report reads it.
#include "Targets.h"
#include "YandexDisk.h"

KALVORO_FUZZ_TARGET(yandex_files) {
    int items = 0;
    const QList<YandexFile> files =
        YandexDisk::parseFiles(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &items);
    if (files.size() > qsizetype(std::max(items, 0))) Fuzz::fail("more files than the page's items");
    (void)YandexDisk::duplicates(files);
}
