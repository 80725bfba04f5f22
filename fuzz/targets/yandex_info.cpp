// The Disk's reply about itself (total and used space), as the Yandex.Disk tab reads it.
#include "Targets.h"
#include "YandexDisk.h"

KALVORO_FUZZ_TARGET(yandex_info) {
    (void)YandexDisk::parseInfo(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
}
